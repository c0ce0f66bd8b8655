// The manifest of extract mode: one JSON object per line, for every record the walk reads, in
// stream order, then a summary line. Written into a JsonLine (json_lines.h); the caller writes
// the lines out. This comment is the format's reference.
//
// A record's object: {"offset":N,"record":KIND, its fields, "made_up":[...]}
//   offset     where the record's signature starts in the stream
//   record     "local_header", "central_header", "end_of_central_dir",
//              "zip64_end_of_central_dir" or "data_descriptor"
//   fields     in wire order, named as in zip/records.h (the signature is the record's kind):
//     local_header              vers flags method FileTime FileDate crc32 cSize uSize l_name
//                               l_extra name extra
//     central_header            versMadeBy vers flags method FileTime FileDate crc32 cSize uSize
//                               l_name l_extra l_comment DiskNumberStart InternalAttr
//                               ExternalAttr LocalHeaderOffset name extra comment
//     end_of_central_dir        DiskNumber StartDiskNumber EntriesOnDisk EntriesInDirectory
//                               DirSize DirOffset l_comment comment
//     zip64_end_of_central_dir  RecordSize versMadeBy vers DiskNumber StartDiskNumber
//                               EntriesOnDisk EntriesInDirectory DirSize DirOffset
//     data_descriptor           crc32 cSize uSize, then "form":16 or 24 (its size in bytes)
//   made_up    the fields with a byte past the end of the input, each of which is null: the
//              archive's bytes never came. Absent when the record arrived whole.
// A central header's object goes on with "local_offset", where the local header it names was
// read (null: none was), and "differs", where any of its fields differ from that header's: any
// of "name", "method", "encryption" (flag bit 0), "descriptor" (flag bit 3), "crc32", "cSize"
// and "uSize" (a streamed entry's from its descriptor). An end record's goes on with "shift":
// where its directory began less its DirOffset, below 0 after a head cut (reconcile.h).
// Values: integers (flags and CRC-32s too) are numbers, from 2^53 up decimal strings, so that
// every reader keeps them exact; name and comment are a string when they are UTF-8, else
// {"hex":"..."}; extra is always {"hex":"..."}; hex is lower case.
//
// A local header's object goes on with what became of its entry:
//   name_text       the name as text (entry_path.h); always a string, each byte outside UTF-8
//                   as U+FFFD
//   name_source     the rule that gave the text: "utf8_flag" (flag bit 11), "unicode_path"
//                   (the Unicode Path block), "valid_utf8" (the bytes, valid UTF-8 and not all
//                   ASCII) or "cp437"
//   found_by        "rescue", only where the header was found by searching the bytes of an
//                   entry that did not check out (any verdict but "ok" and "skipped"), whose
//                   lengths the walk then no longer believed; and
//   rescued_from    that entry's offset. Or "directory": the entry was read after its
//                   archive's end record, by its central header (the line's fields are that
//                   header's), since the stream did not give it or gave it failed or renamed
//   encryption      of an encrypted entry only: "zipcrypto", "aes128", "aes192", "aes256", or
//                   "unsupported" (strong encryption, or an AES block not understood); and
//                   aes_version, "ae-1" (the CRC-32 kept) or "ae-2" (left out), for AES
//   path            the file written, relative to the folder, or null: nothing written, or
//                   test mode
//   path_changed    true, only where the path is not the name's text
//   written         the bytes written (in test mode: decoded)
//   crc32_computed  their CRC-32; absent for "not_extracted", "cut" and "skipped"
//   verdict         "ok": they are the bytes the archive stored; "wrong": other bytes;
//                   "unchecked": nothing stored to hold them against; "not_extracted": refused,
//                   failed, or not all of them reached the file; "cut": the input ends inside
//                   the entry's header or data; "skipped": no pattern chose it, or an
//                   exclusion left it out, and its data was passed over. All but "ok",
//                   "unchecked" and "skipped" count as failed.
//   differs         for "wrong": any of "crc32", "size" (each with its stored value as
//                   stored_crc32 / stored_size) and "authentication_code" (AES); absent for a
//                   wrong password
//   why             for every verdict but "ok", "unchecked" and "skipped", what went wrong:
//                   "method 98 not supported", "encrypted, no password", "wrong password",
//                   "authentication code differs", "encrypted by a method not supported",
//                   "encrypted and streamed: where its data ends is unknown", "shorter than its
//                   encryption header", "the cryptographic library failed", "CRC-32 differs",
//                   "size differs", "CRC-32 and size differ", "overran the stored size", "its
//                   decoder failed: the data is damaged", "needs more than 1 GiB of memory", "its
//                   decoder refused it", "the file could not be created", "its file could not be
//                   written", "a folder entry holding data", "cut: the input ends inside its
//                   header", "cut: the input ends inside its data"
//   A field of the header that the end of input made up is null, and so are name_text and
//   name_source where the name was.
//
// After each end record, one line per finding, then any exchange of two files' paths:
//   {"record":"finding","kind":KIND,"offset":N, ...}
//     named_not_found    a central header names an offset where no local header was read:
//                        central_offset, name_text, and "found_by":"directory" where the
//                        second look got it out; offset below 0 where the head was cut
//     not_named          a local header no central header names
//     differs            central_offset, name_text, differs (as in the central header's line)
//     overlaps           an entry's data, as its central header gives it, begins inside the one
//                        at "overlaps"
//     directory_count    entries_stated, entries_seen, size_stated, size_seen; offset: the end
//                        record's
//     other_disk         disk: the end record names one other than the first
//     second_end_record  an end record with no archive since the one before
//     link_refused       why: a link left as the file that holds its target
//   {"record":"exchange","offset":N,"path":P,"other_offset":M,"other_path":Q}: the files of the
//   entries at N and M were exchanged, so that the one the directory names holds the plain path.
//
// The summary, last:
//   {"summary":true,"input_end":N,"whole":B,"entries":N,"extracted":N,"failed":N,
//    "unchecked":N,"skipped":N,"rescued":N,"bytes_not_searched":N,"findings":N,
//    "named_not_found":N,"found_by_directory":N,"shift":N,"status":N}
//   input_end  the bytes of input read; whole  the archive arrived whole and was read to its
//   end (a failed write stops the reading), and its end records counted the central headers
//   that came; rescued  the entries found by the rescue, only where there are any;
//   bytes_not_searched  only where there are any: bytes of entries that did not check out which
//   could not be searched again (from a pipe, further back than the 16 MiB it keeps), which makes
//   the status 7; findings  the finding lines, and those not listed for want of room;
//   named_not_found  entries named that came out nowhere; found_by_directory the second look's
//   entries; shift  the last archive's, or null; status  the exit status. Every entry is counted
//   once: entries = extracted + failed + unchecked + skipped.
//
// For example (one line each):
//   {"offset":0,"record":"local_header","vers":20,"flags":0,"method":0,"FileTime":0,
//    "FileDate":0,"crc32":907060870,"cSize":5,"uSize":5,"l_name":5,"l_extra":0,"name":"a.txt",
//    "extra":{"hex":""},"name_text":"a.txt","name_source":"cp437","path":"a.txt","written":5,
//    "crc32_computed":907060870,"verdict":"ok"}
//   {"offset":40,"record":"data_descriptor","crc32":907060870,"cSize":5,"uSize":null,
//    "form":16,"made_up":["uSize"]}
#pragma once

#include "extract/entry_path.h"
#include "extract/json_lines.h"
#include "extract/reconcile.h"
#include "walk/walk.h"
#include "zip/records.h"

#include <cstddef>
#include <cstdint>

// The count of a record's bytes that arrived, for a record the input did not cut.
constexpr uint64_t ARRIVED_WHOLE = UINT64_MAX;

// The longest line a record can take, a local header's: its name, its text and its path at up
// to 6 bytes for a byte of the name (control characters escaped) and a '_' for each of its
// components, its extra as hex, and the fixed members.
constexpr size_t MANIFEST_LINE_MAX = 21 * (FIELD_BUF_SIZE - 1) + 4096;

// Appends "{" and the members of the record of that kind standing in the record area, and
// leaves the object open for the caller's members; arrived counts the record's bytes from its
// signature. manifest_end_record closes it.
void manifest_record(JsonLine *line, RecordKind kind, const RecordArea *record, uint64_t offset,
                     uint64_t arrived);
void manifest_end_record(JsonLine *line);

// --- A local header's entry -----------------------------------------------------------------

void manifest_name(JsonLine *line, const uint8_t *text, size_t n, NameSource source);
// Of an entry found by searching the bytes of the one whose header began at rescued_from.
void manifest_rescue(JsonLine *line, uint64_t rescued_from);
// path null: "path":null.
void manifest_path(JsonLine *line, const char *path, size_t n, bool changed);

void manifest_outcome(JsonLine *line, const EntryOutcome *outcome);
// Of an encrypted entry, after its name: its cipher; nothing for a plain one.
void manifest_encryption(JsonLine *line, const EntryEncryption *encryption);

// --- The central directory held against the stream ---------------------------------------

// Of a central header, before its end: what it matched (null: nothing was held against it).
void manifest_central_match(JsonLine *line, const CentralMatch *match);
// A whole line each.
void manifest_finding(JsonLine *line, const Finding *finding, const uint8_t *name);
void manifest_exchange(JsonLine *line, uint64_t offset, const char *path, size_t n,
                       uint64_t other_offset, const char *other_path, size_t other_n);

// --- The end --------------------------------------------------------------------------------

struct ManifestSummary {
    uint64_t input_end;
    bool whole;
    uint64_t entries;
    uint64_t extracted;
    uint64_t failed;
    uint64_t unchecked;
    uint64_t skipped;
    uint64_t rescued;            // entries found by searching a failed one's bytes
    uint64_t bytes_not_searched; // of failed entries, that a pipe no longer held
    uint64_t findings;           // finding lines, and those not listed for want of room
    uint64_t named_not_found;    // entries a directory names that came out nowhere
    uint64_t found_by_directory; // entries only the second look found
    bool has_shift;              // an archive was closed: shift is the last one's
    int64_t shift;
    uint32_t status; // the exit status
};
// The whole line.
void manifest_summary(JsonLine *line, const ManifestSummary *summary);
