// Extract mode's files: the folder entries go into, and the file of the entry in hand. Files are
// created exclusively, so nothing is overwritten and no list of names grows with the archive;
// a name that clashes with anything standing takes " (2)", " (3)"... where it clashes.
#pragma once

#include "extract/extract.h"

#include <cstddef>
#include <cstdint>

struct EntryFiles {
    ExtractShared *shared; // what the body asks for, and hears back
    bool test_mode;     // the folder is the null device: nothing is written
    int current;        // the open entry's file, or -1
    bool write_failed;  // a write or close came up short
#ifdef _WIN32
    wchar_t folder[32768]; // \\?\ and the folder's full path, for long paths
    size_t folder_length;
#else
    int folder; // a descriptor of the folder, which every path is taken from
#endif
};

// Makes the folder (its parent must exist) or takes an empty one; the null device is test mode.
// False when it is not a folder, is not empty, or cannot be made.
#ifdef _WIN32
bool open_extract_folder(EntryFiles *files, const wchar_t *path);
#else
bool open_extract_folder(EntryFiles *files, const char *path);
#endif

// Creates shared->path (its folders as needed; a folder entry merges with one that stands) and
// says in shared->opened whether it did; numbers shared->path where it clashed.
void open_entry_file(EntryFiles *files);
bool write_entry_file(EntryFiles *files, const uint8_t *bytes, size_t n);
// Closes the entry's file, if one is open, giving it shared->modified as its time.
void close_entry_file(EntryFiles *files);
