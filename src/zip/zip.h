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

// Little-endian fields built from successive pulls; a -1 pull sets every bit from its place up.
uint16_t get_u16(StreamContext *ctx);
uint32_t get_u32(StreamContext *ctx);

// Takes n bytes and discards them; past the end of input it returns at once.
void skip_bytes(StreamContext *ctx, uint32_t n);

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
// sets signature, reads the fixed fields and then the variable parts, in wire order.
void read_local_header(LocalFileHeader *rec, StreamContext *ctx);
void read_central_header(CentralDirHeader *rec, StreamContext *ctx);
void read_end_of_central_dir(EndOfCentralDir *rec, StreamContext *ctx);
void read_data_descriptor(DataDescriptor *rec, StreamContext *ctx);
