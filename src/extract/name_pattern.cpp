// The shell-style matcher: one pass over the name with a single point to go back to, the
// character after the latest '*', so that no pattern takes more than length times length steps.
// Runs inside the coroutine.
#include "extract/name_pattern.h"

#include "extract/utf8.h"

#include <cstring>

namespace {

// Above every code point: a byte outside UTF-8 is this plus the byte.
constexpr uint32_t STRAY_BYTE = 0x110000;

// The character at p (p < end), and through length how many bytes it takes.
uint32_t char_at(const uint8_t *p, const uint8_t *end, size_t *length) {
    const size_t n = utf8_sequence_length(p, end);
    *length = n ? n : 1;
    if (n == 0) return STRAY_BYTE + p[0];
    constexpr uint8_t LEAD_BITS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t c = p[0] & LEAD_BITS[n];
    for (size_t i = 1; i < n; i++)
        c = c << 6 | (p[i] & 0x3F);
    return c;
}

// The set that opens at p ('['): whether c is in it, and the pattern after its ']'; null where
// no ']' closes it.
const uint8_t *match_set(const uint8_t *p, const uint8_t *end, uint32_t c, bool *in_set) {
    p++;
    const bool negated = p < end && (*p == '!' || *p == '^');
    if (negated) p++;
    bool found = false;
    for (const uint8_t *first = p; p < end;) {
        if (*p == ']' && p != first) {
            *in_set = found != negated;
            return p + 1;
        }
        size_t length;
        const uint32_t low = char_at(p, end, &length);
        p += length;
        uint32_t high = low;
        // A '-' before the closing ']' is a member, not a range.
        if (end - p >= 2 && *p == '-' && p[1] != ']') {
            high = char_at(p + 1, end, &length);
            p += 1 + length;
        }
        if (low <= c && c <= high) found = true;
    }
    return nullptr;
}

} // namespace

bool name_matches(const char *pattern, const uint8_t *name, size_t n) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(pattern);
    const uint8_t *const p_end = p + std::strlen(pattern);
    const uint8_t *s = name;
    const uint8_t *const s_end = name + n;
    // After a '*': where the pattern goes on, and the name's character that it took last.
    const uint8_t *star_p = nullptr;
    const uint8_t *star_s = nullptr;
    while (s < s_end) {
        if (p < p_end && *p == '*') {
            while (p < p_end && *p == '*')
                p++;
            star_p = p;
            star_s = s;
            continue;
        }
        size_t length;
        const uint32_t c = char_at(s, s_end, &length);
        if (p < p_end) {
            const uint8_t *after = nullptr;
            bool in_set = false;
            if (*p == '?') {
                after = p + 1;
                in_set = true;
            } else if (*p == '[') {
                after = match_set(p, p_end, c, &in_set);
            }
            if (!after) { // a character that stands for itself
                size_t own_length;
                in_set = char_at(p, p_end, &own_length) == c;
                after = p + own_length;
            }
            if (in_set) {
                p = after;
                s += length;
                continue;
            }
        }
        if (!star_p) return false;
        // The latest '*' takes one more character, and the rest is tried again after it.
        char_at(star_s, s_end, &length);
        star_s += length;
        s = star_s;
        p = star_p;
    }
    while (p < p_end && *p == '*')
        p++;
    return p == p_end;
}

bool entry_chosen(EntryChoice *choice, const uint8_t *name, size_t n) {
    bool included = choice->included == 0;
    bool excluded = false;
    for (uint32_t i = 0; i < choice->count; i++) {
        NamePattern *pattern = &choice->patterns[i];
        if (!name_matches(pattern->text, name, n)) continue;
        pattern->matched = true;
        if (pattern->excludes) {
            excluded = true;
        } else {
            included = true;
        }
    }
    return included && !excluded;
}
