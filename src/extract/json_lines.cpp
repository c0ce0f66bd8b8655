// JSON values written straight into the line's buffer; every write first claims its room.
#include "extract/json_lines.h"
#include "extract/utf8.h"

#include <cstring>

namespace {

// Room for n more bytes, or null (and the line marked) where they do not fit.
char *claim(JsonLine *line, size_t n) {
    // The subtraction cannot wrap, since length grows only here and only by what fits. Testing
    // overflowed first keeps a short write from landing after a longer one was refused, which
    // would leave a hole in the middle of the line.
    if (line->overflowed || line->capacity - line->length < n) {
        line->overflowed = true;
        return nullptr;
    }
    char *at = line->data + line->length;
    // The length counts the bytes before they are written, so whoever gets the pointer must fill
    // all n.
    line->length += n;
    return at;
}

void put(JsonLine *line, const char *p, size_t n) {
    if (char *at = claim(line, n)) std::memcpy(at, p, n);
}

void put_literal(JsonLine *line, const char *text) {
    put(line, text, std::strlen(text));
}

// Keys are our own identifiers: no escaping.
void put_key(JsonLine *line, const char *key) {
    // The last byte alone decides the comma. A string value ending in '{' or '[' cannot mislead
    // it, because its closing quote comes after. An empty line counts as just opened.
    const char last = line->length > 0 ? line->data[line->length - 1] : '{';
    if (last != '{' && last != '[') put_literal(line, ",");
    put_literal(line, "\"");
    put_literal(line, key);
    put_literal(line, "\":");
}

void put_decimal(JsonLine *line, uint64_t value) {
    // Digits are counted first so that the exact room is claimed, then filled from the right: 507
    // counts 3 and stores 7, 0, 5. Zero still gets one digit.
    size_t digits = 1;
    for (uint64_t rest = value; rest >= 10; rest /= 10)
        digits++;
    char *at = claim(line, digits);
    if (at == nullptr) return;
    for (size_t d = digits; d-- > 0; value /= 10)
        at[d] = static_cast<char>('0' + value % 10);
}

const char HEX_DIGITS[] = "0123456789abcdef";

void put_escape(JsonLine *line, uint8_t b) {
    switch (b) {
    case '"':
        return put_literal(line, "\\\"");
    case '\\':
        return put_literal(line, "\\\\");
    case '\b':
        return put_literal(line, "\\b");
    case '\f':
        return put_literal(line, "\\f");
    case '\n':
        return put_literal(line, "\\n");
    case '\r':
        return put_literal(line, "\\r");
    case '\t':
        return put_literal(line, "\\t");
    }
    if (char *at = claim(line, 6)) {
        std::memcpy(at, "\\u00", 4);
        at[4] = HEX_DIGITS[b >> 4];
        at[5] = HEX_DIGITS[b & 15];
    }
}

bool needs_escape(uint8_t b) {
    return b < 0x20 || b == '"' || b == '\\';
}

// The string's quotes and body; runs that need nothing are copied whole. Bytes outside
// well-formed UTF-8 become U+FFFD (callers that must keep them never pass any).
void put_string(JsonLine *line, const uint8_t *p, size_t n) {
    const uint8_t *end = p + n;
    // Start of the bytes passed over but not yet copied; they go out when a byte needs replacing,
    // or at the end.
    const uint8_t *run = p;
    put_literal(line, "\"");
    while (p < end) {
        if (*p < 0x80 && !needs_escape(*p)) {
            p++;
            continue;
        }
        // Above 1 is a whole multibyte sequence, which stays in the run; 1 is an ASCII byte to
        // escape; anything else is malformed.
        const size_t size = *p < 0x80 ? 1 : utf8_sequence_length(p, end);
        if (size > 1) {
            p += size;
            continue;
        }
        put(line, reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
        if (size == 1) {
            put_escape(line, *p);
        } else {
            put_literal(line, "\xEF\xBF\xBD");
        }
        // Only one byte is skipped, so the byte after a malformed one is judged afresh and may
        // still begin a good sequence.
        run = ++p;
    }
    put(line, reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
    put_literal(line, "\"");
}

} // namespace

void json_begin_object(JsonLine *line) {
    put_literal(line, "{");
}

void json_end_object_line(JsonLine *line) {
    put_literal(line, "}\n");
}

void json_number(JsonLine *line, const char *key, uint64_t value) {
    put_key(line, key);
    // 9007199254740991 is written bare, 9007199254740992 in quotes.
    const bool exact = value < JSON_EXACT_LIMIT;
    if (!exact) put_literal(line, "\"");
    put_decimal(line, value);
    if (!exact) put_literal(line, "\"");
}

void json_signed(JsonLine *line, const char *key, int64_t value) {
    put_key(line, key);
    // Negating as unsigned keeps the lowest int64_t defined: its magnitude, 2^63, does not fit the
    // signed type.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : uint64_t(value);
    const bool exact = magnitude < JSON_EXACT_LIMIT;
    if (!exact) put_literal(line, "\"");
    // The sign follows the opening quote, so a large negative value stays one string.
    if (value < 0) put_literal(line, "-");
    put_decimal(line, magnitude);
    if (!exact) put_literal(line, "\"");
}

void json_bool(JsonLine *line, const char *key, bool value) {
    put_key(line, key);
    put_literal(line, value ? "true" : "false");
}

void json_null(JsonLine *line, const char *key) {
    put_key(line, key);
    put_literal(line, "null");
}

void json_string(JsonLine *line, const char *key, const char *text) {
    put_key(line, key);
    put_string(line, reinterpret_cast<const uint8_t *>(text), std::strlen(text));
}

void json_text(JsonLine *line, const char *key, const uint8_t *p, size_t n) {
    put_key(line, key);
    put_string(line, p, n);
}

void json_bytes(JsonLine *line, const char *key, const uint8_t *p, size_t n) {
    // Checked before the key is written, since json_hex writes the key itself. Past this test
    // put_string has nothing to replace, so the bytes can be recovered exactly.
    if (!is_utf8(p, n)) return json_hex(line, key, p, n);
    put_key(line, key);
    put_string(line, p, n);
}

void json_hex(JsonLine *line, const char *key, const uint8_t *p, size_t n) {
    put_key(line, key);
    put_literal(line, "{\"hex\":\"");
    // If this claim fails, the closing text below is refused too, as the overflow mark stays set.
    if (char *at = claim(line, 2 * n)) {
        for (size_t i = 0; i < n; i++) {
            at[2 * i] = HEX_DIGITS[p[i] >> 4];
            at[2 * i + 1] = HEX_DIGITS[p[i] & 15];
        }
    }
    put_literal(line, "\"}");
}

void json_begin_array(JsonLine *line, const char *key) {
    put_key(line, key);
    put_literal(line, "[");
}

void json_array_string(JsonLine *line, const char *text) {
    // Elements have no key, so the comma put_key would write is decided here.
    const char last = line->length > 0 ? line->data[line->length - 1] : '[';
    if (last != '[') put_literal(line, ",");
    put_string(line, reinterpret_cast<const uint8_t *>(text), std::strlen(text));
}

void json_end_array(JsonLine *line) {
    put_literal(line, "]");
}
