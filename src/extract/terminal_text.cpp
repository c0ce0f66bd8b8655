// Escaping an entry's name for standard error.
#include "extract/terminal_text.h"
#include "extract/utf8.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Copies well-formed UTF-8 through and rewrites controls, backslashes and stray bytes as \xNN,
// four characters for each byte. print_named_line builds its line from a prefix, the escaped text
// and the reason, then hands it to a single fwrite. The line sits in one static buffer, so two
// calls must not overlap.
bool is_control(const uint8_t *p, size_t length) {
    if (length == 1) return p[0] < 0x20 || p[0] == 0x7F || p[0] == '\\';
    return length == 2 && p[0] == 0xC2 && p[1] <= 0x9F; // U+0080-U+009F
}

size_t escape(const uint8_t *p, size_t length, char *out) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length; i++) {
        out[4 * i] = '\\';
        out[4 * i + 1] = 'x';
        out[4 * i + 2] = DIGITS[p[i] >> 4];
        out[4 * i + 3] = DIGITS[p[i] & 15];
    }
    return 4 * length;
}

} // namespace

size_t terminal_text(const uint8_t *text, size_t n, char *out) {
    const uint8_t *p = text, *end = text + n;
    size_t written = 0;
    while (p < end) {
        const size_t length = utf8_sequence_length(p, end);
        if (length == 0) {
            // Only one byte is consumed, so decoding resumes at the very next one: C3 41 gives
            // \xC3 and then a plain A.
            written += escape(p++, 1, out + written);
            continue;
        }
        if (is_control(p, length)) {
            written += escape(p, length, out + written);
        } else {
            for (size_t i = 0; i < length; i++)
                out[written++] = static_cast<char>(p[i]);
        }
        p += length;
    }
    return written;
}

void print_named_line(const char *text, const char *what) {
    static char line[TERMINAL_BYTES_PER_BYTE * NAMED_TEXT_MAX + 512];
    static constexpr char PREFIX[] = "zipwalk: ";
    size_t n = sizeof PREFIX - 1;
    std::memcpy(line, PREFIX, n);
    const size_t length = std::min(std::strlen(text), NAMED_TEXT_MAX);
    n += terminal_text(reinterpret_cast<const uint8_t *>(text), length, line + n);
    const int tail = std::snprintf(line + n, sizeof line - n, ": %s\n", what);
    // snprintf returns the length it wanted, not what it stored, so a long what is counted only up
    // to the room left less the null.
    if (tail > 0) n += std::min(static_cast<size_t>(tail), sizeof line - n - 1);
    std::fwrite(line, 1, n, stderr);
}
