// What the central directory adds to extract mode's files once they are written: permission
// bits, the exchange that gives the plain path the entry the directory names, and symbolic
// links. Making the files is entry_files'; this only changes files already there.
#pragma once

#include "driver/entry_files.h"

#include <cstddef>

// A link's longest target: what a Linux path may hold, less its terminating NUL.
constexpr size_t LINK_TARGET_MAX = 4095;

// Answers a YIELD_FINISH_ENTRY: does what shared->finish says to the file at shared->path,
// relative to the folder, and sets shared->finish_why to null where it was done (always in test
// mode), else to why not. Each path is walked as entry_files walks it, never through a link.
void finish_entry_file(EntryFiles *files);

// The three, each answering as finish_entry_file does.
// Mode: the file's permission bits become mode's rwx bits less the umask (nothing on Windows).
const char *set_entry_mode(EntryFiles *files, const char *path, size_t length, uint32_t mode);
// Exchange: the files at the two paths swap places (see the Windows form for what another
// process may see meanwhile).
const char *exchange_entry_files(EntryFiles *files, const char *path, size_t length,
                                 const char *other_path, size_t other_length);
// Link: the regular file at path, which holds a link's target, becomes a link to that target
// where it is relative, at most LINK_TARGET_MAX bytes, and, resolved by name from the link's
// folder, stays inside the folder and walks through no link; else it stays as it is.
const char *make_entry_link(EntryFiles *files, const char *path, size_t length);
