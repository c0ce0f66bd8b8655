// Entry decoding: the pump that streams one entry's compressed bytes through a decoder library,
// straight from the input window into the output window, yielding for input and for room.
#pragma once

#include "coro/coro.h"
#include "zip/records.h"

#include <cstdint>

// The three functions of one decoder (see decoder_abi.h for their contract): a library's, or
// one built in. A built-in decoder starts from the entry's local header instead of Init.
struct DecoderLibrary {
    int32_t (*Init)(void);
    int32_t (*Decompress)(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count);
    int32_t (*Quit)(void);
    int32_t (*InitForEntry)(const LocalFileHeader *header); // null for a library
};

// The negative end by which a built-in decoder says that the data needs more than its memory
// cap (a dictionary or window over 1 GiB); from a library it is a failure like any other.
constexpr int32_t ANSWER_OVER_MEMORY_CAP = -2;

extern const DecoderLibrary MP3_LIBRARY;  // depmp, method 94
extern const DecoderLibrary JPEG_LIBRARY; // dejpg, method 96

// A library that makes this many calls in a row without consuming or writing a byte is stuck.
constexpr int DECODER_MAX_IDLE_CALLS = 64;

// The entry's bytes the library may be offered: a length, or, for an entry whose size follows
// its data, every byte before the next record signature (where the scan would find one) or the
// end of input.
// A stored entry's bytes end instead at the first signed data descriptor whose sizes are their
// count (or one that the end of input cut while it still could be), or at the end of input: a
// stored archive inside begins with a record signature. The descriptor's CRC-32 then tells
// whether they are right.
// An encrypted stored entry's descriptor also counts the cipher's header before the data in its
// compressed size: `lead` bytes more than the uncompressed one.
struct EntryBudget {
    enum class Kind : uint8_t { Length, ToNextRecord, ToClosingDescriptor } kind;
    uint64_t length; // of Length; of ToClosingDescriptor, the lead
};
constexpr EntryBudget budget_of_length(uint64_t length) {
    return {EntryBudget::Kind::Length, length};
}
constexpr EntryBudget budget_to_next_record() {
    return {EntryBudget::Kind::ToNextRecord, 0};
}
constexpr EntryBudget budget_to_closing_descriptor(uint64_t lead = 0) {
    return {EntryBudget::Kind::ToClosingDescriptor, lead};
}
// Every byte to the end of input: for a decoder that finds the end of its data itself.
constexpr EntryBudget budget_to_decoder_end() {
    return budget_of_length(UINT64_MAX);
}

// Where a streamed entry's data ends, by its method.
enum class StreamedEnd : uint8_t {
    NextRecord,         // the first record signature: the decoder cannot tell
    DecoderEnd,         // where its decoder ends
    DecoderEndIfMarked, // there when flag bit 1 says an end marker closes the data, else as
                        // NextRecord (LZMA)
    ClosingDescriptor,  // the first signed descriptor whose sizes are the bytes before it (stored)
};

// The one table from method to decoder: the libraries' methods in decode mode; every method
// with a decoder in extract mode. Null where there is none.
struct DecoderRow {
    uint16_t method;
    const DecoderLibrary *decoder;
    StreamedEnd streamed_end;
};
const DecoderRow *decoder_row(uint16_t method, bool every_method);

// The most an entry may write: its size, where that was stored before its data.
constexpr uint64_t NO_OUTPUT_LIMIT = UINT64_MAX;

enum class DecodeOutcome : uint8_t {
    Refused, // Init refused: nothing was consumed or written, Quit was not called
    Decoded, // the library ended the decoding with 0
    Failed,  // it ended with a negative result, or broke the contract and was cut off
    Overran, // it wrote past the output limit: the output keeps the limit's worth, and the rest
             // of a length budget was skipped
};

// Of an AES entry: whether the authentication code after its data matched the one computed
// over the bytes its decoder consumed.
enum class Authentication : uint8_t { None, Held, Failed };

// What the decoding put in the output window: the CRC-32 (as zlib computes it) and count of
// its bytes; and, for a failed one, whether a built-in decoder ended it at its memory cap.
// An encrypted entry's decoding adds what its cipher proved.
struct DecodeResult {
    DecodeOutcome outcome;
    uint32_t crc32;
    uint64_t count;
    bool over_memory_cap; // Failed: a built-in decoder would have needed more than its cap
    Authentication authentication = Authentication::None;
    bool crc32_withheld = false; // AE-2: the CRC-32 stored is no value; the code is the proof
};

// Decodes one entry whose data starts at in_cur, its local header still in the record area,
// offering the library no byte past its budget and keeping no byte past out_limit. Unless refused,
// Quit was called and in_cur stands at the first byte the library did not report consumed (after an
// overrun, past the budget).
DecodeResult decode_entry(StreamContext *ctx, const DecoderLibrary *library, EntryBudget budget,
                          uint64_t out_limit);

// Ends the decoding in progress, if any, with its library's Quit. For a driver that stops the run
// while the body is suspended inside decode_entry and will not resume it.
void decode_abandon(void);
