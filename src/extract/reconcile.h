// Each archive held against its own central directory: a row for every local header the walk
// read, a reference for every central header, matched by offset once the archive's end record
// shows where its directory really began; what the two views disagree on is a finding. Tables
// only, in static storage: the body reads and writes the records and the lines.
#pragma once

#include "zip/records.h"
#include "zip/zip.h"

#include <cstddef>
#include <cstdint>

// A run holds at most this many local headers (40 bytes a row), and each archive as many
// central headers (24 bytes a reference), against the directories: 61 MiB at most, and the
// findings, names and paths below 4 MiB more. Beyond that, no archive is held against its
// directory any more (ArchiveClose::overflowed).
constexpr size_t ROWS_MAX = 1000000;
// The findings of one archive listed in full, and the bytes of their names kept; more are counted.
constexpr size_t FINDINGS_MAX = 16384;
constexpr size_t FINDING_NAMES_MAX = size_t{1} << 20;
// Paths kept for the files that took a clash number, and for the links to make.
constexpr size_t KEPT_PATHS_MAX = size_t{1} << 19;

enum class FindingKind : uint8_t {
    NamedNotFound,   // a central header names an offset where the walk read no local header
    NotNamed,        // a local header no central header names: a shadowed or hidden entry
    Differs,         // the local header and its central header disagree
    Overlaps,        // two entries' data, as their central headers give it, overlap
    DirectoryCount,  // the end record's count or size disagrees with the central headers seen
    OtherDisk,       // the end record names a disk other than the first: a lone segment
    SecondEndRecord, // an end record with no archive since the one before
    LinkRefused,     // a symbolic link left as the file holding its target
};
// Only a refused link is no contradiction.
constexpr bool finding_contradicts(FindingKind kind) {
    return kind != FindingKind::LinkRefused;
}

// The fields of a central header that differ from its local header's.
enum DiffersBit : uint8_t {
    DIFFERS_NAME = 1,
    DIFFERS_METHOD = 2,
    DIFFERS_ENCRYPTION = 4, // flag bit 0
    DIFFERS_DESCRIPTOR = 8, // flag bit 3
    DIFFERS_CRC32 = 16,
    DIFFERS_CSIZE = 32,
    DIFFERS_USIZE = 64,
};

struct Finding {
    FindingKind kind;
    uint8_t differs;         // Differs: DiffersBit
    bool found_by_directory; // NamedNotFound: the second look got it out
    uint64_t offset;         // the local header's (shifted); the end record's for its own kinds
    uint64_t central;        // the central header's offset, where one is concerned
    uint64_t a, b;           // Overlaps: the other entry's offset; DirectoryCount: the counts
                             // stated and seen; OtherDisk: the disk
    uint64_t c, d;           // DirectoryCount: the directory's size stated and seen
    uint32_t name_at;        // its name's text in the name store; name_length UINT32_MAX: none
    uint32_t name_length;
    uint32_t ref;    // the central header's reference, for the kinds of one
    bool dropped;    // no longer so: a later match found its row
    const char *why; // LinkRefused
};

// What the walk read of one local header, and what became of its entry.
struct Row {
    uint64_t offset;
    uint64_t name_hash; // of its name's bytes and their count
    uint64_t csize;
    uint64_t usize;
    uint32_t crc32;
    uint16_t method;
    uint8_t bits; // RowBit
    uint8_t verdict;
};
enum RowBit : uint8_t {
    ROW_ENCRYPTED = 1,
    ROW_DESCRIPTOR = 2,
    ROW_CRC32_KNOWN = 4,
    ROW_CSIZE_KNOWN = 8,
    ROW_USIZE_KNOWN = 16,
    ROW_NAMED = 32,
    ROW_HAS_FILE = 64, // its file was written, under its name's path or a numbered one
    ROW_NUMBERED = 128,
};

// A central header as matching needs it.
struct CentralRef {
    uint64_t local_offset; // as it says, ZIP64 block included, before the shift
    uint64_t claimed_end;  // local_offset + the fixed header, the name and cSize: the least its
                           // entry takes, whatever its extra field
    uint32_t central_at;   // its own offset less the first central header's; all ones: further
    uint16_t disk;         // DiskNumberStart, at most 0xFFFF
    uint8_t state;         // RefBit
};
static_assert(sizeof(CentralRef) == 24);

// Where the second look reads an entry: its local header and its central header.
struct SecondLook {
    uint64_t local_offset;
    uint64_t central_offset;
};

// What a central header matched, told at once for its line (by the shift its archive's first
// central header suggests; the end record settles it).
struct CentralMatch {
    bool found;
    uint64_t local_offset; // in the stream, after the shift
    uint8_t differs;
    uint8_t row_bits;
    uint64_t row_offset;
    bool finding; // a finding of it was listed: it wants its name
};

// What the end record settled.
struct ArchiveClose {
    bool second_end_record; // none of the rest applies
    bool overflowed;        // too many entries: not held against the directory
    int64_t shift;          // where the directory began less where the end record says
    bool counts_agree;      // the end record's count and size match the central headers seen
};

// Empties every table; k0 and k1 key the names' hash, and no archive should know them.
void reconcile_reset(uint64_t k0, uint64_t k1);
uint64_t name_hash(const uint8_t *name, size_t n);

// The walk read a local header at offset; its data follows.
void reconcile_local(const LocalFileHeader *rec, uint64_t offset);
// The descriptor that closes the latest local header's entry.
void reconcile_descriptor(const DataDescriptor *rec);
// What became of the latest local header's entry; has_file: its file was written.
void reconcile_judged(uint8_t verdict, bool crc_known, uint32_t crc32, bool size_known,
                      uint64_t size, bool has_file);
// The latest entry's file took a clash number: its path.
void reconcile_numbered(const char *path, size_t n);

// A central header at offset: matched at once. Where it made a finding, name_last_finding
// keeps its name's text for it.
CentralMatch reconcile_central(const CentralDirHeader *rec, uint64_t offset);
void name_last_finding(const uint8_t *text, size_t n);
// The path the latest matched row's file was numbered to, or null.
const char *numbered_path(uint64_t row_offset, size_t *n);

void reconcile_zip64_end(const Zip64EndOfCentralDir *rec, uint64_t offset);
// The end record at offset closes the archive: the shift settled and every reference matched
// by it; findings of counts and disks added.
ArchiveClose reconcile_end(const EndOfCentralDir *rec, uint64_t offset);

// The references for a second look, one at a time (start at *i = 0), with the shift applied:
// those unmatched, and those whose row failed or holds another name.
bool next_to_look_at(size_t *i, SecondLook *look);
// The second look reads the entry of reference i by rec, at offset: a row of its own, or the
// matched one's. True where that row had failed: an outcome whole now makes up for it.
bool reconcile_found_by_directory(size_t i, const LocalFileHeader *rec, uint64_t offset);

// A link the directory names: made once its archive's files are all out.
bool keep_link(uint64_t row_offset, const char *path, size_t n);
bool next_link(size_t *at, uint64_t *row_offset, const char **path, size_t *n);

// A numbered row the directory names (at row_offset, its name hashed to hash): its file and
// the path its name would have had, which another row's file holds.
void keep_exchange(uint64_t row_offset, uint64_t hash, const char *path, size_t n,
                   const char *plain, size_t plain_n);
// After reconcile_conclude: the kept ones whose plain path's row the directory does not name.
bool next_exchange(size_t *at, uint64_t *row_offset, uint64_t *other_offset, const char **path,
                   size_t *n, const char **other_path, size_t *other_n);

// The last findings (not named, overlaps), then the listing: one at a time (start at *i = 0).
void reconcile_conclude();
bool next_finding(size_t *i, const Finding **finding, const uint8_t **name);
void add_link_refused(uint64_t offset, const char *why);
// The archive's findings that contradict it, those not listed for want of room, and then
// its tables emptied for the next archive.
uint64_t archive_contradictions();
uint64_t archive_findings_not_listed();
void reconcile_next_archive();
// After reconcile_conclude: the references whose entry, named, was not found.
uint64_t archive_named_not_found();
