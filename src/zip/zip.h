// The byte source and the record readers: everything the walker takes from the archive comes
// through here. Runs only inside the coroutine body, since an empty window suspends it.
// The end of input is the value -1, sticky; fields cut short read with every higher bit set.
#pragma once

#include "coro/coro.h"
#include "zip/records.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Suspension path of get_byte, kept out of line.
int32_t get_byte_refill(StreamContext *ctx);

// The next input byte as 0..255, or -1 once the input is exhausted.
inline int32_t get_byte(StreamContext *ctx) {
    if (ctx->in_cur < ctx->in_end) return *ctx->in_cur++;
    return get_byte_refill(ctx);
}

// Takes n bytes and discards them; past the end of input it returns at once.
void skip_bytes(StreamContext *ctx, uint64_t n);

// Takes n bytes into buffer[0..n) (0xFF for each byte past the end of input) and leaves
// buffer[n..FIELD_BUF_SIZE) all zero.
void get_field_bytes(StreamContext *ctx, uint8_t *buffer, uint16_t n);

// Takes n bytes into bytes[0..n), 0xFF for each past the end of input: fields built from them
// read as fields built from single pulls, since the end is sticky. One copy when the window
// holds them all (the window may still be null for none); get_bytes_pulled goes through as many
// windows as it takes.
void get_bytes_pulled(StreamContext *ctx, uint8_t *bytes, size_t n);
inline void get_bytes(StreamContext *ctx, uint8_t *bytes, size_t n) {
    if (n != 0 && static_cast<size_t>(ctx->in_end - ctx->in_cur) >= n) {
        std::memcpy(bytes, ctx->in_cur, n);
        ctx->in_cur += n;
        return;
    }
    get_bytes_pulled(ctx, bytes, n);
}

// Each reader is called right after the scanner took the record's four signature bytes; it
// sets signature, takes the fixed bytes with get_bytes and builds the fields from them, little
// endian, then reads the variable parts, in wire order.
void read_local_header(LocalFileHeader *rec, StreamContext *ctx);
void read_central_header(CentralDirHeader *rec, StreamContext *ctx);
void read_end_of_central_dir(EndOfCentralDir *rec, StreamContext *ctx);
void read_zip64_end_of_central_dir(Zip64EndOfCentralDir *rec, StreamContext *ctx);

// What a local header says of the data that follows it.
struct EntryData {
    uint64_t length; // the bytes to skip or offer a decoder; 0 also when unknown (then scanned)
    bool zip64;      // the extra field holds a ZIP64 block
};
EntryData entry_data(const LocalFileHeader *rec);

// The entry a data descriptor may close: the latest local header, while no other record has
// been read since. Its data began at stream position data_start.
struct OpenEntry {
    bool open;
    bool zip64;
    uint64_t data_start;
};

// Reads a data descriptor whose signature began at stream position at. Its form follows from the
// open entry's byte count and the bytes themselves; deciding may take the next record's
// signature, which is then returned, to be handled at once. Otherwise returns 0.
uint32_t read_data_descriptor(DataDescriptor *rec, StreamContext *ctx, const OpenEntry *entry,
                              uint64_t at);

// True for the signatures the scan recognises.
constexpr bool is_record_signature(uint32_t signature) {
    return signature == LOCAL_HEADER_SIGNATURE || signature == CENTRAL_HEADER_SIGNATURE ||
           signature == END_OF_CENTRAL_DIR_SIGNATURE ||
           signature == ZIP64_END_OF_CENTRAL_DIR_SIGNATURE ||
           signature == DATA_DESCRIPTOR_SIGNATURE;
}
