// The two walk bodies and the signature scan they share. Only bytes taken by the scan itself
// pass through the signature window; a record's bytes, skipped data and bytes a decoder consumed
// never do. Runs inside the coroutine.
#include "decode/decode.h"
#include "walk/pair_search.h"
#include "walk/walk.h"
#include "zip/zip.h"

#include <algorithm>
#include <cstring>

enum class Mode : int32_t { Decode = 0, Dump = 1 };

static const DecoderLibrary *library_for(uint16_t method) {
    if (method == METHOD_MP3) return &MP3_LIBRARY;
    if (method == METHOD_JPEG) return &JPEG_LIBRARY;
    return nullptr;
}

// What follows a local header: its data, cSize bytes, decoded or skipped.
static void payload_step(StreamContext *ctx, Mode mode) {
    const LocalFileHeader *header = &ctx->record.local;
    uint32_t budget = header->cSize;
    const DecoderLibrary *library = mode == Mode::Decode ? library_for(header->method) : nullptr;
    if (library && decode_entry(ctx, library, budget)) return;
    skip_bytes(ctx, budget);
}

// Every signature starts with 0x50 0x4B. While none of the window's last three bytes is 0x50,
// no signature has begun, so none can end before the next 0x50 0x4B pair of the stream: the
// bytes before it are passed over in one search. A pair split by the window's end is not found
// here; its 0x50 is then the window's last byte, and the scan takes the next bytes one by one.
// When the input window holds the pair's four bytes they are taken at once, and true says the
// window is to be compared: a match ending on one of the first three would need a pair starting
// in the three bytes before this one, and this is the first pair since the window's last 0x50.
// Either way the window ends up holding the last four bytes taken.
static bool pass_over_to_next_pk(StreamContext *ctx, uint32_t *window) {
    uint32_t w = *window;
    if ((w & 0xFF) == 0x50 || (w >> 8 & 0xFF) == 0x50 || (w >> 16 & 0xFF) == 0x50) return false;
    const uint8_t *cur = ctx->in_cur;
    const uint8_t *end = ctx->in_end;
    if (cur >= end) return false;
    const uint8_t *stop = find_pk(cur, end);
    if (end - stop >= 4) {
        *window = uint32_t{stop[0]} << 24 | uint32_t{stop[1]} << 16 | uint32_t{stop[2]} << 8 |
                  uint32_t{stop[3]};
        ctx->in_cur = const_cast<uint8_t *>(stop + 4);
        return true;
    }
    size_t passed = static_cast<size_t>(stop - cur);
    for (const uint8_t *p = stop - std::min<size_t>(passed, 4); p < stop; p++)
        w = w << 8 | *p;
    *window = w;
    ctx->in_cur = const_cast<uint8_t *>(stop);
    return false;
}

static void walk(StreamContext *ctx, Mode mode) {
    print_mode_line(static_cast<int32_t>(mode));
    uint32_t window = 0;
    for (;;) {
        if (!pass_over_to_next_pk(ctx, &window)) {
            int32_t byte = get_byte(ctx);
            if (byte == -1) break;
            window = (window << 8) | static_cast<uint32_t>(byte);
        }
        switch (window) {
        case SIG_LOCAL_HEADER:
            read_local_header(&ctx->record.local, ctx);
            print_local_header(&ctx->record.local);
            payload_step(ctx, mode);
            break;
        case SIG_CENTRAL_HEADER:
            read_central_header(&ctx->record.central, ctx);
            break;
        case SIG_END_OF_CENTRAL_DIR:
            read_end_of_central_dir(&ctx->record.end, ctx);
            if (mode == Mode::Decode) print_end_of_central_dir(&ctx->record.end);
            break;
        case SIG_DATA_DESCRIPTOR:
            read_data_descriptor(&ctx->record.descriptor, ctx);
            if (mode == Mode::Decode) print_data_descriptor(&ctx->record.descriptor);
            break;
        default:
            break;
        }
    }
    coro_yield(ctx, YIELD_DONE);
}

void dump_body(StreamContext *ctx) {
    walk(ctx, Mode::Dump);
}
void decode_body(StreamContext *ctx) {
    walk(ctx, Mode::Decode);
}
