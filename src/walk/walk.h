// The archive walker: the signature scan and the two walk bodies that run as the coroutine,
// and the listing they print.
#pragma once

#include "coro/coro.h"
#include "decode/decode.h"
#include "decode/decrypt.h"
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

// What became of an entry, decided once, here: the status and extract mode's manifest and
// messages all read it.
enum class Verdict : uint8_t {
    Ok,           // the bytes the archive stored
    Wrong,        // other bytes than those stored
    Unchecked,    // nothing stored to hold them against
    NotExtracted, // refused, failed, or its bytes could not all reach their file
    Cut,          // the input ends inside its header or its data
    Skipped,      // not chosen: its data passed over, neither extracted nor failed
};

struct EntryOutcome {
    Verdict verdict;
    uint64_t written; // decoded bytes
    uint32_t crc32_computed;
    bool crc32_differs; // Wrong: which of the stored values the bytes missed
    bool size_differs;
    uint32_t stored_crc32;
    uint64_t stored_size;
    const char *why;           // null only for Ok, Unchecked and Skipped
    bool code_differs = false; // Wrong: the AES authentication code missed
};

// The outcome of a decoding held against what was stored: Unchecked where nothing was, Cut
// where it failed or missed because the input ended inside its data (input_cut).
EntryOutcome outcome_of_decoding(const DecodeResult *result, const StoredBytes *stored,
                                 bool input_cut);
// Cut: the input ended inside the data of an entry decoded so far.
EntryOutcome outcome_of_cut_data(const DecodeResult *result);
// What entry_begins answers for an entry left out by choice.
extern const char ENTRY_NOT_CHOSEN[];
// An entry that was not decoded at all: Skipped for ENTRY_NOT_CHOSEN, else Cut where its header
// was, else NotExtracted.
EntryOutcome outcome_of_refusal(const char *why, bool input_cut);
// An encrypted entry whose password check did not pass (key is not Passed): Wrong for a wrong
// password, Cut where the input ended inside the check or the header, else NotExtracted.
EntryOutcome outcome_of_key_check(KeyCheck key, bool input_cut);
// Whether the entry did not come out whole: the run's status is then EXIT_NOT_DECODED.
constexpr bool verdict_fails(Verdict verdict) {
    return verdict != Verdict::Ok && verdict != Verdict::Unchecked && verdict != Verdict::Skipped;
}
constexpr bool outcome_fails(const EntryOutcome *outcome) {
    return verdict_fails(outcome->verdict);
}

// What extract mode does on the same walk, in place of the listing: told of every record read
// and of every entry's data, which it may decode by any method of the decoder table.
struct WalkObserver {
    // A record was read (where the modes list theirs); its signature began at offset.
    void (*record_read)(StreamContext *ctx, RecordKind kind, uint64_t offset);
    // A local header was read: its name is taken. True where the entry is chosen to come out
    // (its password, if it has one, is then checked before entry_begins).
    bool (*entry_named)(StreamContext *ctx);
    // A local header's data follows; row is its method's, null where there is none or the
    // entry is encrypted. Null: decode it; else why not (its data is then skipped), or
    // ENTRY_NOT_CHOSEN.
    const char *(*entry_begins)(StreamContext *ctx, const DecoderRow *row);
    // Its data was decoded, or refused. Null: every decoded byte reached the entry's file (or
    // test mode); else why not, which makes the entry NotExtracted.
    const char *(*entry_decoded)(StreamContext *ctx, const DecodeResult *result);
    // What became of the entry begun last: once its data is decoded, or, where its CRC-32
    // follows its data, at the next record (before that record is told) or the end of input.
    void (*entry_judged)(StreamContext *ctx, const EntryOutcome *outcome);
};
// The walk of decode mode, with every method decoded and the observer told instead of the
// listing printed; then yields YIELD_DONE.
void observed_walk(StreamContext *ctx, const WalkObserver *observer);
// One entry of that walk, told to the observer as any other: its local header stands in the
// record area and its data at the stream position. Where its header leaves its CRC-32 and
// size to a descriptor, stored holds them.
void walk_entry_here(StreamContext *ctx, const WalkObserver *observer, const StoredBytes *stored);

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
