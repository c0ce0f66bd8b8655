// The archive walker: the signature scan and the two walk bodies that run as the coroutine,
// and the listing they print.
#pragma once

#include "coro/coro.h"
#include "zip/records.h"

#include <cstdint>

constexpr uint32_t SIG_LOCAL_HEADER = 0x504B0304;
constexpr uint32_t SIG_CENTRAL_HEADER = 0x504B0102;
constexpr uint32_t SIG_END_OF_CENTRAL_DIR = 0x504B0506;
constexpr uint32_t SIG_DATA_DESCRIPTOR = 0x504B0708;

constexpr uint16_t METHOD_MP3 = 94;
constexpr uint16_t METHOD_JPEG = 96;

// Walk bodies for coro_run: list the records of the stream in order, then yield YIELD_DONE.
// dump_body lists local headers and skips all entry data; decode_body also lists data
// descriptors and end of central directory records, and decodes entries of method 94 and 96.
void dump_body(StreamContext *ctx);
void decode_body(StreamContext *ctx);

// The listing on standard output.
void print_mode_line(int32_t mode);
void print_local_header(const LocalFileHeader *rec);
void print_data_descriptor(const DataDescriptor *rec);
void print_end_of_central_dir(const EndOfCentralDir *rec);
