// The two walk bodies and the signature scan they share. Only bytes taken by the scan itself
// pass through the signature window; a record's bytes, skipped data and bytes a decoder consumed
// never do. Runs inside the coroutine: frames hold scalars only.
#include "decode/decode.h"
#include "walk/walk.h"
#include "zip/zip.h"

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

static void walk(StreamContext *ctx, Mode mode) {
    print_mode_line(static_cast<int32_t>(mode));
    uint32_t window = 0;
    for (;;) {
        int32_t byte = get_byte(ctx);
        if (byte == -1) break;
        window = (window << 8) | static_cast<uint32_t>(byte);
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
