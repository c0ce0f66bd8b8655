// Extract mode's files: the folder entries go into, and the file of the entry in hand. Files are
// created exclusively, so nothing is overwritten and no list of names grows with the archive;
// a name that clashes with anything standing takes " (2)", " (3)"... where it clashes.
#pragma once

#include "extract/extract.h"

#include <cstddef>
#include <cstdint>

// A folder held open: a descriptor, or on Windows a HANDLE.
#ifdef _WIN32
using FolderHandle = void *;
#else
using FolderHandle = int;
#endif

// Folders held open by their path inside the folder, so that a file in any recently used one
// costs one open however the entries take turns among them; the least recently used is let go
// when all are taken. A folder's path longer than CACHED_PATH_MAX is not kept there.
constexpr size_t CACHED_FOLDERS_MAX = 256;
constexpr size_t CACHED_PATH_MAX = 256;

// The most folders beyond CACHED_PATH_MAX of the last entry's path held open at once; a deeper
// path is walked on from the deepest held one, each folder beyond it let go once the next is open.
constexpr size_t HELD_FOLDERS_MAX = 256;

// Every handle here was opened one component at a time from the folder, never through a link.
struct FolderCache {
    FolderHandle handle[CACHED_FOLDERS_MAX];
    uint64_t hash[CACHED_FOLDERS_MAX];      // of the path's bytes
    uint64_t last_used[CACHED_FOLDERS_MAX]; // 0: the slot is free
    uint16_t length[CACHED_FOLDERS_MAX];    // the path's bytes, kept in a pool beside
    uint64_t clock;
};

struct EntryFiles {
    ExtractShared *shared; // what the body asks for, and hears back
    bool test_mode;        // the folder is the null device: nothing is written
    int current;           // the open entry's file, or -1
    int write_error;       // the errno of the first write or close that failed, or 0
    FolderHandle folder;   // the folder every path is taken from
    bool folder_is_empty;  // as it was opened: nothing has been made in it yet
    uint32_t umask;        // the process's, as the folder was opened (0 on Windows)
    FolderCache cache;
    // The folders of the last entry's path that end beyond CACHED_PATH_MAX, outermost first:
    // held[i] ends at held_end[i] in the path they were opened for, held[i + 1] is in held[i].
    FolderHandle held[HELD_FOLDERS_MAX];
    size_t held_end[HELD_FOLDERS_MAX];
    size_t held_count;
    // The last clash settled by a number: its path up to the clashing component (unnumbered),
    // whether that component was a folder, and the number the next such clash starts from.
    size_t clash_length;
    bool clash_folder;
    uint64_t clash_next;
};

// Makes the folder (its parent must exist) or takes an empty one, and holds it open; the null
// device is test mode. Returns nullptr, or why the folder is refused, as a short lower-case
// phrase ("the folder is not empty").
#ifdef _WIN32
const char *open_extract_folder(EntryFiles *files, const wchar_t *path);
#else
const char *open_extract_folder(EntryFiles *files, const char *path);
#endif
// Lets go of every folder open_extract_folder and the entries held.
void close_extract_folder(EntryFiles *files);

// Creates shared->path (its folders as needed; a folder entry merges with one that stands) and
// says in shared->opened whether it did; numbers shared->path where it clashed. Every component
// is opened from the folder before it, never through a link, so nothing swapped in meanwhile
// takes a write outside the folder.
void open_entry_file(EntryFiles *files);
bool write_entry_file(EntryFiles *files, const uint8_t *bytes, size_t n);
// Closes the entry's file, if one is open, giving it shared->modified as its time.
void close_entry_file(EntryFiles *files);

// Opens the folder that holds path[0..length)'s last component, one component at a time from
// the folder (or a folder held for it) and never through a link, making nothing. True with the
// folder in *parent, the caller's to close with close_parent_folder, and where the last
// component begins in *name_start; false where a component is missing or is not a folder.
bool open_parent_folder(EntryFiles *files, const char *path, size_t length, FolderHandle *parent,
                        size_t *name_start);
void close_parent_folder(FolderHandle folder);
#ifdef _WIN32
// Opens the file name[0..n) in parent, not through a reparse point, with access (an
// ACCESS_MASK) and shared for reading and writing only; nullptr where it cannot.
void *open_standing_file(FolderHandle parent, const char *name, size_t n, uint32_t access);
#endif

// "zipwalk: PATH: WHAT" on standard error, PATH (as the command line gave it) escaped as an
// entry's name is (print_named_line).
#ifdef _WIN32
void print_path_line(const wchar_t *path, const char *what);
#else
void print_path_line(const char *path, const char *what);
#endif
