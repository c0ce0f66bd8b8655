// The archive walker: the signature scan and the two walk bodies that run as the coroutine,
// and the listing they print.
#pragma once

#include "coro/coro.h"
#include "decode/decode.h"
#include "zip/records.h"
#include "zip/zip.h"

#include <cstdint>

constexpr uint16_t METHOD_MP3 = 94;
constexpr uint16_t METHOD_JPEG = 96;

// Walk bodies for coro_run: list the records of the stream in order, then yield YIELD_DONE.
// dump_body lists local headers and skips all entry data; decode_body also lists data
// descriptors and the end records, and decodes entries of method 94 and 96.
void dump_body(StreamContext *ctx);
void decode_body(StreamContext *ctx);

// What extract mode does on the same walk, in place of the listing: told of every record read
// and of every entry's data, which it may decode by any method of the decoder table.
struct WalkObserver {
    // A record was read (where the modes list theirs); its signature began at offset.
    void (*record_read)(StreamContext *ctx, RecordKind kind, uint64_t offset);
    // A local header's data follows; row is its method's, null where there is none or the
    // entry is encrypted. False: the data is skipped (or left to the scan), not decoded.
    bool (*entry_begins)(StreamContext *ctx, const DecoderRow *row);
    // Its data was decoded, or refused, against what was stored ahead of it.
    void (*entry_decoded)(StreamContext *ctx, const DecodeResult *result,
                          const StoredBytes *stored);
    // The input has ended; in_cut is final.
    void (*walk_ended)(StreamContext *ctx);
};
// The walk of decode mode, with every method decoded and the observer told instead of the
// listing printed; then yields YIELD_DONE.
void observed_walk(StreamContext *ctx, const WalkObserver *observer);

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
