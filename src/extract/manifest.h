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
//   rescued_from    that entry's offset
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
// The summary, last:
//   {"summary":true,"input_end":N,"whole":B,"entries":N,"extracted":N,"failed":N,
//    "unchecked":N,"skipped":N,"rescued":N,"bytes_not_searched":N,"status":N}
//   input_end  the bytes of input read; whole  the archive arrived whole and was read to its
//   end (a failed write stops the reading); rescued  the entries with "found_by", only where
//   there are any; bytes_not_searched  only where there are any: bytes of entries that did not
//   check out which could not be searched again (from a pipe, further back than the 16 MiB it
//   keeps), which makes the status 7; status  the exit status. Every entry is counted once:
//   entries = extracted + failed + unchecked + skipped.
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

// --- The end --------------------------------------------------------------------------------

struct ManifestSummary {
    uint64_t input_end;
    bool whole;
    uint64_t entries;
    uint64_t extracted;
    uint64_t failed;
    uint64_t unchecked;
    uint64_t skipped;
    uint32_t status; // the exit status
    uint64_t rescued;
    uint64_t bytes_not_searched;
};
// The whole line.
void manifest_summary(JsonLine *line, const ManifestSummary *summary);
