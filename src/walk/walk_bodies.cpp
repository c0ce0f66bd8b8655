// The two walk bodies and the signature scan they share. Only bytes taken by the scan itself
// pass through the signature window; a record's bytes, skipped data and bytes a decoder consumed
// never do. Runs inside the coroutine.
#include "decode/decode.h"
#include "walk/walk.h"
#include "zip/little_endian.h"
#include "zip/pair_search.h"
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
// leaves the data to the scan, unless a decoder takes a streamed entry's.
static void payload_step(StreamContext *ctx, Mode mode, const EntryData *data) {
    const LocalFileHeader *header = &ctx->record.local;
    const DecoderLibrary *library = mode == Mode::Decode ? library_for(header->method) : nullptr;
    if (library) {
        DecodeOutcome outcome = decode_entry(ctx, library, {data->length, data->streamed});
        if (outcome != DecodeOutcome::Decoded) ctx->undecoded_entries++;
        if (outcome != DecodeOutcome::Refused) return;
    }
    skip_bytes(ctx, data->length);
}

// The signature window holds the last four bytes the scan took, in stream order from its low
// byte up, so a signature there reads as its little-endian value.
//
// Takes the next byte into the window, or passes over bytes that cannot end a signature and
// takes the next 0x50 0x4B pair and the two bytes after it at once; false at the end of input.
// Invariant: with no 0x50 among the window's three latest bytes, no signature ends before the
// stream's next pair.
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

// At the very start, a descriptor's signature directly followed by a local header's opens the
// first segment of a split archive: it is no record, and the scan finds the header next.
static bool is_split_archive_marker(StreamContext *ctx, const RecordType *type) {
    if (type->kind != RecordKind::DataDescriptor || stream_position(ctx) != 4) return false;
    return look_ahead(ctx, 4) == 4 && u32_at(ctx->in_cur, 0) == LOCAL_HEADER_SIGNATURE;
}

// Reads the record whose signature the scan just took, lists it where the mode lists its kind,
// and passes over the entry data after a local header.
static void handle_record(StreamContext *ctx, Mode mode, const RecordType *type, OpenEntry *entry) {
    if (is_split_archive_marker(ctx, type)) return;
    type->read(ctx, entry);
    if (mode == Mode::Decode ? type->listed_in_decode_mode : type->listed_in_dump_mode)
        print_record(type->kind, &ctx->record);
    if (type->kind != RecordKind::LocalHeader) {
        entry->open = false;
        return;
    }
    EntryData data = entry_data(&ctx->record.local);
    *entry = {true, data.zip64, stream_position(ctx)};
    payload_step(ctx, mode, &data);
}

static void walk(StreamContext *ctx, Mode mode) {
    print_mode_line(static_cast<int32_t>(mode));
    uint32_t window = 0;
    OpenEntry entry = {false, false, 0};
    while (take_into_window(ctx, &window)) {
        if (const RecordType *type = record_type(window)) handle_record(ctx, mode, type, &entry);
    }
    coro_yield(ctx, YIELD_DONE);
}

void dump_body(StreamContext *ctx) {
    walk(ctx, Mode::Dump);
}
void decode_body(StreamContext *ctx) {
    walk(ctx, Mode::Decode);
}
