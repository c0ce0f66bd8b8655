// Extract mode: decode mode's walk with every entry of every method that has a decoder written
// to a file of its own under a folder, and a manifest of every record on standard output.
// The body (extract_body.cpp) asks the driver for each entry's file by two yields of its own;
// only the driver touches files.
#pragma once

#include "coro/coro.h"
#include "extract/entry_path.h"
#include "extract/name_pattern.h"

#include <cstddef>
#include <cstdint>

// Create the file (or folder) named by ExtractShared::path: the bytes the body writes next are
// its content. The driver answers in ExtractShared.
constexpr int32_t YIELD_OPEN_ENTRY = 3;
// The entry's bytes are all in the output window: write them and close its file.
constexpr int32_t YIELD_CLOSE_ENTRY = 4;
// Apply what the central directory holds to a file already written: ExtractShared::finish says
// what, path (and other_path) which file. The driver answers in finish_why.
constexpr int32_t YIELD_FINISH_ENTRY = 7;
enum class FinishKind : uint8_t {
    Mode,     // give the file finish_mode's permission bits
    Exchange, // swap the files at path and other_path
    Link,     // make the file, which holds a link's target, that link
};

// What the body and the driver tell each other about the entry in hand, and the counts the
// manifest's summary gives. In static storage, like the context.
struct ExtractShared {
    // body -> driver
    char path[entry_path_capacity(NAME_TEXT_MAX) +
              NUMBER_SUFFIX_MAX]; // relative, '/' between components
    size_t path_length;
    bool is_directory;
    int64_t modified; // seconds since 1970 (UTC) for the file's time
    // driver -> body
    bool test_mode;      // the folder is the null device: decode and check, write nothing (set
                         // before the walk starts)
    bool opened;         // the file was made; path now names it, numbered where it clashed
    bool input_seekable; // the input can be read again from any offset (set before the walk)
    // body -> driver, for YIELD_FINISH_ENTRY (path names the file)
    FinishKind finish;
    uint32_t finish_mode;         // Mode: permission bits; only rwx are applied, less the umask
    char other_path[sizeof path]; // Exchange: the file that swaps places with path's
    size_t other_length;
    // driver -> body: null where the finish was done (always in test mode), else why it was not,
    // as a short lower-case phrase ("its target leaves the folder")
    const char *finish_why;
    // counts
    uint64_t entries, extracted, failed, unchecked, skipped;
    uint64_t findings, contradictions, named_not_found, found_by_directory;
    uint64_t redeemed;        // failed entries that the second look got out whole
    bool directory_disagrees; // an end record's counts miss the central headers seen
    bool has_shift;           // an archive was closed: shift is the last one's
    int64_t shift;
    uint64_t rescued; // of the entries, those found by searching a failed one's bytes
};
extern ExtractShared extract_shared;

// What the command line asks of extract mode, set before the walk starts and read by the body.
struct ExtractOptions {
    EntryChoice choice;        // which entries are decoded and written
    const char *password_file; // UTF-8; null where none was given
};
extern ExtractOptions extract_options;

// The walk body of extract mode.
void extract_body(StreamContext *ctx);
