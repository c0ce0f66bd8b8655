// Entry names to paths under the extraction folder: the name as text, the text as a relative
// path that cannot leave the folder, and the numbered name that settles a clash. Pure functions
// over the caller's buffers; creating the files is the caller's.
#pragma once

#include "zip/records.h"

#include <cstddef>
#include <cstdint>

// --- The name as text -----------------------------------------------------------------------

constexpr uint16_t FLAG_NAME_IS_UTF8 = 0x0800;
// The extra block of a UTF-8 name beside a name in a code page: version 1, the CRC-32 of the
// name as stored, then the UTF-8 name.
constexpr uint16_t UNICODE_PATH_EXTRA_TAG = 0x7075;

// Where the text came from, in the order the rules are tried: flag bit 11; the Unicode Path
// block when it is of version 1 and its CRC-32 matches the name; the name's bytes when they are
// valid UTF-8 and not all ASCII; else code page 437.
enum class NameSource : uint8_t { Utf8Flag, UnicodePath, ValidUtf8, Cp437 };

// The longest text: code page 437 takes up to 3 bytes of UTF-8 for a byte of the name.
constexpr size_t NAME_TEXT_MAX = 3 * (FIELD_BUF_SIZE - 1);

struct EntryName {
    size_t length; // bytes written to out
    NameSource source;
};

// Writes the name as text to out (at most cap bytes; NAME_TEXT_MAX always suffices) and says
// which rule gave it. The name under flag bit 11 and the block's name are taken as they stand,
// valid UTF-8 or not: entry_path replaces what is not. Code page 437 keeps 0x00-0x7F as ASCII
// and never writes part of a character.
EntryName entry_name(const LocalFileHeader *rec, uint8_t *out, size_t cap);
EntryName entry_name(const CentralDirHeader *rec, uint8_t *out, size_t cap);

// --- The text as a path ---------------------------------------------------------------------

// Posix: Linux file systems. Windows: what NTFS and the Win32 layer refuse or rename as well.
enum class PathRules : uint8_t { Posix, Windows };
#ifdef _WIN32
constexpr PathRules NATIVE_PATH_RULES = PathRules::Windows;
#else
constexpr PathRules NATIVE_PATH_RULES = PathRules::Posix;
#endif

// A component's limit: bytes under Posix, UTF-16 code units under Windows.
constexpr size_t COMPONENT_MAX = 255;
// A cut or a number keeps the extension (from the last dot, not the first byte) only up to this
// many bytes, dot included; a longer one is cut like the rest of the name.
constexpr size_t EXTENSION_MAX = 32;

// The room entry_path needs for a text of n bytes: a component grows by at most one byte, and
// an empty result becomes "_".
constexpr size_t entry_path_capacity(size_t n) {
    return n + n / 2 + 2;
}

struct EntryPath {
    size_t length;     // bytes written; 0 only when cap was below entry_path_capacity(n)
    bool is_directory; // the text ends in a separator
    bool changed;      // the path is not the text (a directory's one trailing '/' aside)
    bool no_component; // every component was dropped, and the path is "_": for a folder
                       // entry, the folder itself
};

// Writes text[0..n) as a relative path with '/' between its components, which always stays
// inside the folder it is taken from:
//  - '/' and '\' both separate; empty, "." and ".." components are dropped;
//  - a leading drive ("C:"), "\\server\share", "\\?\" or "\\.\" (with either separator, and
//    "UNC\server\share" or a drive after the last two) is dropped, and only that: "\\.\a\b"
//    is "a/b";
//  - NUL and every byte of invalid UTF-8 become '_'; a path left empty is "_";
//  - Windows also: <>:"|?* and 0x01-0x1F become '_'; trailing dots and blanks of a component
//    go, a component so emptied is "_"; a device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9,
//    COM and LPT with a superscript 1-3, CONIN$, CONOUT$), in any case, with blanks after it
//    or any extension, gets a '_' in front;
//  - a component over COMPONENT_MAX is cut at a character boundary, keeping its extension.
EntryPath entry_path(const uint8_t *text, size_t n, PathRules rules, char *out, size_t cap);

// --- Clashes --------------------------------------------------------------------------------

// " (18446744073709551615)": the most a number adds to a path.
constexpr size_t NUMBER_SUFFIX_MAX = 23;

// Writes path[0..length) (entry_path's output) to out with " (k)" put into its component of
// that index (0 first), before the component's extension: "a.txt" -> "a (2).txt",
// "archive.tar.gz" -> "archive.tar (2).gz", ".hidden" -> ".hidden (2)". The stem is shortened
// where the component would outgrow COMPONENT_MAX. Returns the new length, or 0 when there is no
// such component or cap is below length + NUMBER_SUFFIX_MAX. out and path are distinct.
size_t numbered_component(const char *path, size_t length, size_t component, uint64_t k,
                          PathRules rules, char *out, size_t cap);
