// Text for a terminal: an entry's name, a path or a pattern as standard error shows it, with
// nothing in it that a terminal would take as a control.
#pragma once

#include <cstddef>
#include <cstdint>

// The most terminal_text writes for a byte of text.
constexpr size_t TERMINAL_BYTES_PER_BYTE = 4;

// Writes text[0..n) to out (room for TERMINAL_BYTES_PER_BYTE * n) and returns the bytes written:
// well-formed UTF-8 as it stands, but for C0 and C1 controls (U+0000-U+001F, U+007F-U+009F) and
// the backslash, which become \xNN for each of their bytes, and every byte outside well-formed
// UTF-8, which becomes \xNN too.
size_t terminal_text(const uint8_t *text, size_t n, char *out);

// The most of a text print_named_line shows: longer ones are cut there.
constexpr size_t NAMED_TEXT_MAX = 131072;

// "zipwalk: TEXT: WHAT" and a line end on standard error, in one write, TEXT (UTF-8) escaped by
// terminal_text.
void print_named_line(const char *text, const char *what);
