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

// What follows a local header: its data, decoded or skipped. A length of 0 (none, or unknown)
// leaves the data to the scan.
static void payload_step(StreamContext *ctx, Mode mode, uint64_t length) {
    const LocalFileHeader *header = &ctx->record.local;
    const DecoderLibrary *library = mode == Mode::Decode ? library_for(header->method) : nullptr;
    if (library && decode_entry(ctx, library, length)) return;
    skip_bytes(ctx, length);
}

// The signature window holds the last four bytes the scan took, in stream order from its low
// byte up, so a signature there reads as its little-endian value.
//
// Takes the next byte into the window, or passes over bytes that cannot end a signature and
// takes the next 0x50 0x4B pair and the two bytes after it at once; false at the end of input.
// Every signature starts with the pair, so while none of the window's three latest bytes is
// 0x50 no signature has begun, and none can end before the stream's next pair. A match ending
// on the pair's first three bytes would need a pair among the three bytes before it, and this
// is the first since the window's last 0x50. A pair split by the input window's end is not found
// here; its 0x50 is then the window's latest byte, and the next bytes come one by one.
static bool take_into_window(StreamContext *ctx, uint32_t *window) {
    uint32_t w = *window;
    bool may_have_begun = (w >> 24) == 0x50 || (w >> 16 & 0xFF) == 0x50 || (w >> 8 & 0xFF) == 0x50;
    if (!may_have_begun && ctx->in_cur < ctx->in_end) {
        const uint8_t *cur = ctx->in_cur;
        const uint8_t *end = ctx->in_end;
        const uint8_t *pair = find_pk(cur, end);
        if (end - pair >= 4) {
            *window = uint32_t{pair[0]} | uint32_t{pair[1]} << 8 | uint32_t{pair[2]} << 16 |
                      uint32_t{pair[3]} << 24;
            ctx->in_cur = const_cast<uint8_t *>(pair + 4);
            return true;
        }
        for (const uint8_t *p = pair - std::min<ptrdiff_t>(pair - cur, 4); p < pair; p++)
            w = w >> 8 | uint32_t{*p} << 24;
        ctx->in_cur = const_cast<uint8_t *>(pair);
    }
    int32_t byte = get_byte(ctx);
    if (byte == -1) return false;
    *window = w >> 8 | static_cast<uint32_t>(byte) << 24;
    return true;
}

// Reads the record whose signature the scan just took, lists it where the mode lists its kind,
// and passes over the entry data after a local header. Returns the signature of a record that
// reading took already, to be handled next, or 0.
static uint32_t handle_record(StreamContext *ctx, Mode mode, uint32_t signature, OpenEntry *entry) {
    RecordArea *r = &ctx->record;
    switch (signature) {
    case LOCAL_HEADER_SIGNATURE: {
        read_local_header(&r->local, ctx);
        print_local_header(&r->local);
        EntryData data = entry_data(&r->local);
        *entry = {true, data.zip64, stream_position(ctx)};
        payload_step(ctx, mode, data.length);
        return 0;
    }
    case DATA_DESCRIPTOR_SIGNATURE: {
        uint32_t next = read_data_descriptor(&r->descriptor, ctx, entry, stream_position(ctx) - 4);
        bool listed = r->descriptor.form != DescriptorForm::SplitMarker;
        if (mode == Mode::Decode && listed) print_data_descriptor(&r->descriptor);
        entry->open = false;
        return next;
    }
    case CENTRAL_HEADER_SIGNATURE:
        read_central_header(&r->central, ctx);
        break;
    case END_OF_CENTRAL_DIR_SIGNATURE:
        read_end_of_central_dir(&r->end, ctx);
        if (mode == Mode::Decode) print_end_of_central_dir(&r->end);
        break;
    case ZIP64_END_OF_CENTRAL_DIR_SIGNATURE:
        read_zip64_end_of_central_dir(&r->zip64_end, ctx);
        if (mode == Mode::Decode) print_zip64_end_of_central_dir(&r->zip64_end);
        break;
    default:
        return 0;
    }
    entry->open = false;
    return 0;
}

static void walk(StreamContext *ctx, Mode mode) {
    print_mode_line(static_cast<int32_t>(mode));
    uint32_t window = 0;
    OpenEntry entry = {false, false, 0};
    while (take_into_window(ctx, &window)) {
        for (uint32_t signature = window; signature != 0;) {
            window = signature;
            signature = handle_record(ctx, mode, signature, &entry);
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
