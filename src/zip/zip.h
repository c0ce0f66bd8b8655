// The byte source and the record readers: everything the walker takes from the archive comes
// through here. Runs only inside the coroutine body, since an empty window suspends it.
// The end of input is the value -1, sticky; fields cut short read with every higher bit set.
#pragma once

#include "coro/coro.h"
#include "zip/records.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

// Suspension path of get_byte, kept out of line.
int32_t get_byte_refill(StreamContext *ctx);

// The next input byte as 0..255, or -1 once the input is exhausted.
inline int32_t get_byte(StreamContext *ctx) {
    if (ctx->in_cur < ctx->in_end) return *ctx->in_cur++;
    return get_byte_refill(ctx);
}

// Skips, fields and byte runs are parts of records or of a sized entry's data: the input ending
// inside one sets in_cut. Single pulls, look-aheads and the scan never do.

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

// Bytes of the input taken so far: the stream position of in_cur.
inline uint64_t stream_position(const StreamContext *ctx) {
    return ctx->in_offset + static_cast<uint64_t>(ctx->in_cur - ctx->in_start);
}

// What a descriptor's form looks at: the 12 bytes after its sizes. The most a look-ahead asks
// for: a whole 24-byte descriptor, to tell whether a stored entry ends there.
constexpr size_t DESCRIPTOR_LOOK_AHEAD = 12;
constexpr size_t LOOK_AHEAD_MAX = 24;

// Makes the window hold the next n bytes (n <= LOOK_AHEAD_MAX) without taking any, suspending
// for input as it must; the driver keeps a window's unread bytes in front of the next block.
// Returns how many of the n the window holds: fewer only where the input ends first.
size_t look_ahead(StreamContext *ctx, size_t n);

// Asks the driver to point the window at the byte at stream position offset (no further than
// stream_position, or on an input read again, than it was ever read), so that the pulls take
// the input again from there; in_eof holds for the
// input that follows. Returns false where those bytes cannot be had again (ctx->oldest_held
// says from where they can): then nothing moved. Whether they come from a second read or a
// replay, the walker never learns.
bool go_back_to(StreamContext *ctx, uint64_t offset);

// StreamContext::rescued_from of a local header that no search found.
constexpr uint64_t NOT_RESCUED = UINT64_MAX;

// Copies the next n bytes into bytes without taking them; returns how many came before the end
// of input. Where the window does not hold them all, it takes them and goes back.
size_t peek_bytes(StreamContext *ctx, uint8_t *bytes, size_t n);

// What a local header says of the data that follows it.
struct EntryData {
    uint64_t length; // the bytes to skip or offer a decoder; 0 also when unknown: then the scan
                     // passes over them, or a decoder takes a streamed entry's
    bool zip64;      // the extra field holds a ZIP64 block
};
EntryData entry_data(const LocalFileHeader *rec);

// An extra field is a run of blocks: a 16-bit tag, a 16-bit data size, the data. The run ends
// at the field's end or at a block whose data would run past it; a few bytes left over after
// the last block are no block.
struct ExtraBlock {
    uint16_t tag;
    uint16_t size;
    const uint8_t *data; // null: no such block
};

// Takes the block at *at of extra[0..length) into *block and moves *at past it; false where
// the run has ended. Start with *at = 0.
bool next_extra_block(const uint8_t *extra, size_t length, size_t *at, ExtraBlock *block);

// The first block of the run tagged tag with at least min_size bytes of data, or data null.
ExtraBlock find_extra_block(const uint8_t *extra, size_t length, uint16_t tag, size_t min_size);

// How an entry is encrypted, as its local header says: not at all, by the traditional
// PKWARE cipher, by AES (strength 1, 2, 3: 128, 192, 256-bit keys; version 1 or 2: AE-1 keeps
// the CRC-32, AE-2 leaves it out), or in a form not decrypted here (strong encryption, an AES
// block missing or unknown). method: the one the data was compressed by.
enum class Cipher : uint8_t { None, ZipCrypto, Aes, Unsupported };
struct EntryEncryption {
    Cipher cipher;
    uint8_t aes_strength;
    uint8_t aes_version;
    uint16_t method;
};
EntryEncryption entry_encryption(const LocalFileHeader *rec);

// The data of a local header's ZIP64 block and its size in bytes; null where it has none. Its
// 8-byte values are uSize, then cSize, or in a shorter block only those whose header field is
// 0xFFFFFFFF. Of the blocks tagged ZIP64, one under 8 bytes holds no value and is passed over;
// of the rest, the first that holds every value the header puts there is the one, else the
// first.
const uint8_t *find_zip64_block(const LocalFileHeader *rec, uint16_t *data_size);

// A central header's sizes, local header offset and disk, each from its ZIP64 block where its
// field is all ones and the block holds it.
struct CentralValues {
    uint64_t usize;
    uint64_t csize;
    uint64_t local_offset;
    uint64_t disk;
};
CentralValues central_values(const CentralDirHeader *rec);

// What the archive stored of an entry's uncompressed bytes, to hold its decoded bytes against:
//
//   the entry               | CRC-32                       | size
//   flag bit 3 clear        | the local header's crc32     | uSize; for 0xFFFFFFFF the ZIP64
//                           |                              | block's first value, if it has one
//   flag bit 3 set          | the crc32 of the data descriptor that closes the entry: the next
//                           | record the walk reads, if it is one; its uSize in its form, the
//                           | 16-byte form's against the count modulo 2^32
//   bit 3 set, and the next record is another, or a descriptor that the end of input cut or
//   gave its form, or the input ends: nothing is compared
//
// Only a size stored before the data can bound what a decoder may write.
struct StoredBytes {
    bool known; // a CRC-32 and perhaps a size were stored: else nothing is compared
    uint32_t crc32;
    bool has_size;
    uint64_t size;
    uint64_t size_mask; // the bits of the count the size holds
};
StoredBytes stored_before_data(const LocalFileHeader *rec); // known only for flag bit 3 clear
StoredBytes stored_in_descriptor(const DataDescriptor *rec);
bool decoded_bytes_match(const StoredBytes *stored, uint32_t crc32, uint64_t count);

// A streamed entry: its size follows its data (flag bit 3) and its length is 0, so its data
// ends at the next record signature.
inline bool is_streamed(const LocalFileHeader *rec, const EntryData *data) {
    return (rec->flags & FLAG_SIZES_AFTER_DATA) && data->length == 0;
}

// The entry a data descriptor may close: the latest local header, while no other record has
// been read since. Its data began at stream position data_start.
struct OpenEntry {
    bool open;
    bool zip64;
    uint64_t data_start;
};

// Each reader is called right after the scanner took the record's four signature bytes; it
// sets signature, takes the fixed bytes with get_bytes and builds the fields from them, little
// endian, then reads the variable parts, in wire order.
void read_local_header(LocalFileHeader *rec, StreamContext *ctx);
void read_central_header(CentralDirHeader *rec, StreamContext *ctx);
void read_end_of_central_dir(EndOfCentralDir *rec, StreamContext *ctx);
void read_zip64_end_of_central_dir(Zip64EndOfCentralDir *rec, StreamContext *ctx);
// A descriptor's form follows from the entry it closes and, in one case, the bytes after it
// (descriptor_form); of the bytes looked at, only a 24-byte form's 8 of uSize are taken.
void read_data_descriptor(DataDescriptor *rec, StreamContext *ctx, const OpenEntry *entry);

// At the very start, a descriptor's signature directly followed by a local header's opens the
// first segment of a split archive: it is no record, and the scan finds the header next. Looks
// at the 4 bytes after the signature without taking them.
bool is_split_archive_marker(StreamContext *ctx);

// The records the scan recognises, one row each: its signature, the reader that takes the rest
// into ctx->record (false: the signature opened no record, and nothing was taken), and which
// modes list it. The descriptor's look-ahead and the end of a streamed entry's data stop at the
// same set; the split-archive marker only at a local header.
enum ListedIn : uint8_t { LISTED_IN_DECODE_MODE = 1, LISTED_IN_DUMP_MODE = 2, LISTED_IN_BOTH = 3 };
struct RecordType {
    uint32_t signature;
    RecordKind kind;
    bool (*read)(StreamContext *ctx, const OpenEntry *entry);
    uint8_t listed_in; // ListedIn bits
};

// clang-format off
inline constexpr RecordType RECORD_TYPES[] = {
    // signature                          kind, reader                               listed in
    {LOCAL_HEADER_SIGNATURE,              RecordKind::LocalHeader,
     [](StreamContext *c, const OpenEntry *) {
         return read_local_header(&c->record.local, c), true;
     },                                                                         LISTED_IN_BOTH},
    {CENTRAL_HEADER_SIGNATURE,            RecordKind::CentralHeader,
     [](StreamContext *c, const OpenEntry *) {
         return read_central_header(&c->record.central, c), true;
     },                                                                         0},
    {END_OF_CENTRAL_DIR_SIGNATURE,        RecordKind::EndOfCentralDir,
     [](StreamContext *c, const OpenEntry *) {
         return read_end_of_central_dir(&c->record.end, c), true;
     },                                                                         LISTED_IN_DECODE_MODE},
    {ZIP64_END_OF_CENTRAL_DIR_SIGNATURE,  RecordKind::Zip64EndOfCentralDir,
     [](StreamContext *c, const OpenEntry *) {
         return read_zip64_end_of_central_dir(&c->record.zip64_end, c), true;
     },                                                                         LISTED_IN_DECODE_MODE},
    {DATA_DESCRIPTOR_SIGNATURE,           RecordKind::DataDescriptor,
     [](StreamContext *c, const OpenEntry *e) {
         if (is_split_archive_marker(c)) return false;
         return read_data_descriptor(&c->record.descriptor, c, e), true;
     },                                                                         LISTED_IN_DECODE_MODE},
};
// clang-format on

// The scan asks at every pair it finds, so the row is picked by the low three bits of the
// signature's third byte, which differ between the rows, and then compared whole.
constexpr uint32_t row_key(uint32_t signature) {
    return signature >> 16 & 7;
}
inline constexpr std::array<int8_t, 8> RECORD_ROW_BY_KEY = [] {
    std::array<int8_t, 8> rows = {-1, -1, -1, -1, -1, -1, -1, -1};
    for (size_t i = 0; i < std::size(RECORD_TYPES); i++)
        rows[row_key(RECORD_TYPES[i].signature)] = static_cast<int8_t>(i);
    return rows;
}();
static_assert([] {
    for (size_t i = 0; i < std::size(RECORD_TYPES); i++)
        if (RECORD_ROW_BY_KEY[row_key(RECORD_TYPES[i].signature)] != static_cast<int8_t>(i))
            return false;
    return true;
}());

// The row of the record whose signature this is, or null.
constexpr const RecordType *record_type(uint32_t signature) {
    const int8_t row = RECORD_ROW_BY_KEY[row_key(signature)];
    if (row < 0 || RECORD_TYPES[row].signature != signature) return nullptr;
    return &RECORD_TYPES[row];
}
constexpr bool is_record_signature(uint32_t signature) {
    return record_type(signature) != nullptr;
}

// The descriptor's form. After crc32 come A and B: the 16-byte form has the sizes A and B, the
// 24-byte form the size A + B * 2^32 and a 64-bit uSize. n is the open entry's byte count.
//
//   open entry | A, B                          | ZIP64 block | form
//   none       | any                           | -           | 16-byte
//   yes        | B != 0 and A + B * 2^32 == n  | any         | 24-byte (4 GiB and more)
//   yes        | A != n (low 32 bits) or B != 0| any         | 16-byte
//   yes        | A == n and B == 0             | yes         | 24-byte
//   yes        | A == n and B == 0             | no          | the bytes after B decide:
//
//   at +16 (after B)          | at +24 (after a 64-bit uSize)       | form
//   a record signature        | not one, or the input ends first    | 16-byte
//   a record signature        | a record signature                  | 24-byte
//   not a record signature    | anything                            | 24-byte
//   the input ends first      | -                                   | 16-byte
//
// (+16 and +24 count from the descriptor's signature.) Returns no form in the last row of the
// first table: then descriptor_form_after decides from up to 12 bytes after B.
struct DescriptorFacts {
    bool open;
    bool zip64;
    uint64_t n;
    uint32_t a, b;
};
bool descriptor_form_is_known(const DescriptorFacts *facts, DescriptorForm *form);
DescriptorForm descriptor_form_after(const uint8_t *after_b, size_t count);

// Where a streamed entry's data ends in [p, end): at the first record signature, where the scan
// would find one. A window that ends in one to three bytes that may begin a signature cannot
// tell yet; they are left out unless the input has ended.
struct DataRun {
    size_t length;       // bytes from p that are surely the entry's
    bool record_follows; // a whole record signature stands at p + length
};
DataRun streamed_data_run(const uint8_t *p, const uint8_t *end, bool input_ended);

// Whether a local header plausibly begins at p, for a search that goes back over the bytes a
// failed entry consumed; p[0..available) is what is at hand there. Reads the 30 fixed bytes and
// the name, nothing more: CannotTellYet only while fewer than 30 + l_name bytes are at hand, and
// more bytes never change a definite answer. Plausible: the signature; a version needed from
// 1.0 to 6.3, on a host the application note defines; no unused or reserved flag bit, and strong
// encryption only with bit 0; a method the note registers; a size of 0xFFFFFFFF only with an
// extra field long enough for its ZIP64 value; with the sizes ahead of the data, no bytes out
// of none and no CRC-32 over none; a stored, unencrypted entry's two sizes alike; a name of one
// byte or more with no NUL. Writers differ in the rest (times, extra blocks, the sizes beside
// flag bit 3), so it looks no further.
enum class HeaderPlausibility : uint8_t { Plausible, Implausible, CannotTellYet };
HeaderPlausibility local_header_plausibility(const uint8_t *p, size_t available);
// The same rules over a central header's own fields (the version needed, not the one made by)
// and its name: 46 + l_name bytes decide.
HeaderPlausibility central_header_plausibility(const uint8_t *p, size_t available);

// Where an entry that did not check out claimed or consumed bytes, no length is believed, and
// the scan takes only what a length that lied may have hidden there (latest: the kind of the
// record read last, null before any):
//
//   record                   | taken where
//   local or central header  | it is plausible (plausible)
//   ZIP64 end record         | it follows a central header
//   end record               | it follows a central header or a ZIP64 end record
//   data descriptor          | it follows a local header, whose entry it may close
bool taken_where_unproven(RecordKind kind, bool plausible, const RecordKind *latest);

// Whether the local or central header whose signature the scan just took plausibly begins
// there: its fixed bytes and name are looked at, not taken. Fewer before the end of input: no.
bool plausible_after_signature(StreamContext *ctx, uint32_t signature);

// Takes the bytes before stream position until, looking for the first local header that
// plausibly begins there (it may end after until). True: the window stands at its signature;
// false: at until, or at the end of input before it. No byte passes through the scan.
bool find_plausible_local_header(StreamContext *ctx, uint64_t until);
