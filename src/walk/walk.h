// The archive walker: the signature scan and the two walk bodies that run as the coroutine,
// and the listing they print.
#pragma once

#include "coro/coro.h"
#include "zip/records.h"

#include <cstdint>

constexpr uint16_t METHOD_MP3 = 94;
constexpr uint16_t METHOD_JPEG = 96;

// Walk bodies for coro_run: list the records of the stream in order, then yield YIELD_DONE.
// dump_body lists local headers and skips all entry data; decode_body also lists data
// descriptors and the end records, and decodes entries of method 94 and 96.
void dump_body(StreamContext *ctx);
void decode_body(StreamContext *ctx);

// The listing on standard output.
void print_mode_line(int32_t mode);
void print_local_header(const LocalFileHeader *rec);
void print_data_descriptor(const DataDescriptor *rec);
void print_end_of_central_dir(const EndOfCentralDir *rec);
void print_zip64_end_of_central_dir(const Zip64EndOfCentralDir *rec);
// The lines of the record of that kind standing in the record area; none for a central header.
inline void print_record(RecordKind kind, const RecordArea *record) {
    switch (kind) {
    case RecordKind::LocalHeader:
        return print_local_header(&record->local);
    case RecordKind::DataDescriptor:
        return print_data_descriptor(&record->descriptor);
    case RecordKind::EndOfCentralDir:
        return print_end_of_central_dir(&record->end);
    case RecordKind::Zip64EndOfCentralDir:
        return print_zip64_end_of_central_dir(&record->zip64_end);
    case RecordKind::CentralHeader:
        return;
    }
}
