// JSON text built in the caller's buffer, one object per line: members are appended in order,
// and a line that outgrows the buffer is marked, never written past it. No heap, no state but
// the buffer: a member takes a comma unless it opens its object or array.
#pragma once

#include <cstddef>
#include <cstdint>

struct JsonLine {
    char *data;
    size_t length;   // bytes written
    size_t capacity; // data[0..capacity) is the caller's
    bool overflowed; // something did not fit: data holds no complete line; sticky until cleared
};

// Integers from here up are written as decimal strings, which JSON readers keep exact.
constexpr uint64_t JSON_EXACT_LIMIT = uint64_t{1} << 53;

inline void json_clear(JsonLine *line) {
    line->length = 0;
    line->overflowed = false;
}

void json_begin_object(JsonLine *line);    // "{"
void json_end_object_line(JsonLine *line); // "}\n"
void json_number(JsonLine *line, const char *key, uint64_t value);
// The same for a value that may be below 0.
void json_signed(JsonLine *line, const char *key, int64_t value);
void json_bool(JsonLine *line, const char *key, bool value);
void json_null(JsonLine *line, const char *key);
// A string of text known to be UTF-8 (a literal, a message), escaped.
void json_string(JsonLine *line, const char *key, const char *text);
// Always a string: p[0..n) with each byte outside well-formed UTF-8 as U+FFFD.
void json_text(JsonLine *line, const char *key, const uint8_t *p, size_t n);
// A string when p[0..n) is well-formed UTF-8, else {"hex":"..."}.
void json_bytes(JsonLine *line, const char *key, const uint8_t *p, size_t n);
// {"hex":"..."}, two lower-case digits a byte.
void json_hex(JsonLine *line, const char *key, const uint8_t *p, size_t n);
// "key":[ ... ] of strings: open, add each, close.
void json_begin_array(JsonLine *line, const char *key);
void json_array_string(JsonLine *line, const char *text);
void json_end_array(JsonLine *line);
