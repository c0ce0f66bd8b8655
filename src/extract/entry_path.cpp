// Text to a path that stays inside the extraction folder, and the numbered name of a clash.
// Each component is cleaned where it is written in the output, then tidied, cut and guarded in
// place there.
#include "extract/entry_path.h"
#include "extract/utf8.h"

#include <cstring>
#include <iterator>

namespace {

bool is_separator(uint8_t b) {
    return b == '/' || b == '\\';
}

uint8_t ascii_upper(uint8_t b) {
    return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 'a' + 'A') : b;
}

bool is_ascii_letter(uint8_t b) {
    return ascii_upper(b) >= 'A' && ascii_upper(b) <= 'Z';
}

// p[0..n) is word (upper case) in any case of its ASCII letters.
bool equals_word(const uint8_t *p, size_t n, const char *word) {
    if (std::strlen(word) != n) return false;
    for (size_t i = 0; i < n; i++)
        if (ascii_upper(p[i]) != static_cast<uint8_t>(word[i])) return false;
    return true;
}

size_t component_end(const uint8_t *text, size_t n, size_t i) {
    while (i < n && !is_separator(text[i]))
        i++;
    return i;
}

size_t skip_separators(const uint8_t *text, size_t n, size_t i) {
    while (i < n && is_separator(text[i]))
        i++;
    return i;
}

size_t skip_component(const uint8_t *text, size_t n, size_t i) {
    return skip_separators(text, n, component_end(text, n, i));
}

bool starts_with_drive(const uint8_t *text, size_t begin, size_t end) {
    return end - begin >= 2 && is_ascii_letter(text[begin]) && text[begin + 1] == ':';
}

// Where the path proper starts: past the leading separators, and past what follows two of them:
// "server\share", or "?" / "." and then "UNC\server\share" if it comes next. A drive after
// "\\?\" is left to the first component, which drops drives wherever the root leaves one.
size_t after_root(const uint8_t *text, size_t n) {
    size_t i = skip_separators(text, n, 0);
    if (i < 2 || i == n) return i;
    const size_t first_end = component_end(text, n, i);
    const bool namespace_root = first_end - i == 1 && (text[i] == '?' || text[i] == '.');
    if (!namespace_root) return skip_component(text, n, skip_component(text, n, i));
    i = skip_separators(text, n, first_end);
    const size_t end = component_end(text, n, i);
    if (equals_word(text + i, end - i, "UNC")) {
        for (int unc_server_share = 0; unc_server_share < 3; unc_server_share++)
            i = skip_component(text, n, i);
    }
    return i;
}

// --- Characters, counted the way the file system limits them ---------------------------------

// UTF-16 code units under Windows: a 4-byte sequence is a surrogate pair. p[0..n) is UTF-8.
size_t units(const uint8_t *p, size_t n, PathRules rules) {
    if (rules == PathRules::Posix) return n;
    size_t count = 0;
    for (size_t i = 0; i < n; i++)
        count += ((p[i] & 0xC0) != 0x80) + (p[i] >= 0xF0);
    return count;
}

// The longest prefix of p[0..n) of whole characters within budget units.
size_t prefix_within(const uint8_t *p, size_t n, size_t budget, PathRules rules) {
    size_t end = 0, used = 0;
    while (end < n) {
        size_t size = 1;
        while (end + size < n && (p[end + size] & 0xC0) == 0x80)
            size++;
        used += units(p + end, size, rules);
        if (used > budget) break;
        end += size;
    }
    return end;
}

// The extension's first byte: the last dot, unless it is the first byte or what it starts is
// longer than EXTENSION_MAX; else n.
size_t extension_start(const uint8_t *p, size_t n) {
    for (size_t i = n; i-- > 1;)
        if (p[i] == '.') return n - i <= EXTENSION_MAX ? i : n;
    return n;
}

// Cuts p[0..n) to limit units, keeping its extension; returns the new length.
size_t cut_to(uint8_t *p, size_t n, size_t limit, PathRules rules) {
    if (units(p, n, rules) <= limit) return n;
    const size_t ext = extension_start(p, n);
    const size_t stem = prefix_within(p, ext, limit - units(p + ext, n - ext, rules), rules);
    std::memmove(p + stem, p + ext, n - ext);
    return stem + n - ext;
}

// --- One component ------------------------------------------------------------------------

bool refused_by_windows(uint8_t b) {
    return b < 0x20 || std::strchr("<>:\"|?*", b) != nullptr;
}

// Writes src[0..n) to out, each byte that is NUL, not part of well-formed UTF-8, or (Windows)
// refused by the file system as '_'. The output is never longer than the input.
size_t clean_characters(const uint8_t *src, size_t n, PathRules rules, uint8_t *out) {
    const uint8_t *end = src + n;
    size_t length = 0;
    for (const uint8_t *p = src; p < end;) {
        const size_t size = utf8_sequence_length(p, end);
        const bool replaced = size == 0 || *p == 0 ||
                              (rules == PathRules::Windows && size == 1 && refused_by_windows(*p));
        if (replaced) {
            out[length++] = '_';
            p++;
        } else {
            std::memcpy(out + length, p, size);
            length += size;
            p += size;
        }
    }
    return length;
}

// Win32 drops a component's trailing dots and blanks, so "a." would name "a" and ". ." the
// parent's parent: they go here, and what is left of nothing is "_".
size_t windows_tidy(uint8_t *p, size_t n) {
    while (n > 0 && (p[n - 1] == '.' || p[n - 1] == ' '))
        n--;
    if (n == 0) p[n++] = '_';
    return n;
}

constexpr const char *DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
constexpr const char *NUMBERED_DEVICES[] = {"COM", "LPT"};
constexpr const char *DEVICE_NUMBERS[] = {"0", "1", "2", "3",        "4",        "5",       "6",
                                          "7", "8", "9", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
constexpr size_t NUMBERED_DEVICE_STEM = 3;

// Windows opens the device for its name with blanks after it and any extension: "nul .txt".
bool is_device_name(const uint8_t *p, size_t n) {
    size_t base = 0;
    while (base < n && p[base] != '.')
        base++;
    while (base > 0 && p[base - 1] == ' ')
        base--;
    for (const char *device : DEVICES)
        if (equals_word(p, base, device)) return true;
    if (base <= NUMBERED_DEVICE_STEM) return false;
    for (const char *device : NUMBERED_DEVICES) {
        if (!equals_word(p, NUMBERED_DEVICE_STEM, device)) continue;
        for (const char *number : DEVICE_NUMBERS)
            if (equals_word(p + NUMBERED_DEVICE_STEM, base - NUMBERED_DEVICE_STEM, number))
                return true;
    }
    return false;
}

// Writes the component src[0..n) (neither empty, "." nor "..") to out, at most one byte longer.
size_t write_component(const uint8_t *src, size_t n, PathRules rules, uint8_t *out) {
    size_t length = clean_characters(src, n, rules, out);
    if (rules == PathRules::Posix) return cut_to(out, length, COMPONENT_MAX, rules);
    length = windows_tidy(out, length);
    length = windows_tidy(out, cut_to(out, length, COMPONENT_MAX, rules));
    if (!is_device_name(out, length)) return length;
    // Room for the '_' in front.
    length = windows_tidy(out, cut_to(out, length, COMPONENT_MAX - 1, rules));
    if (!is_device_name(out, length)) return length;
    std::memmove(out + 1, out, length);
    out[0] = '_';
    return length + 1;
}

bool is_dot_or_empty(const uint8_t *p, size_t n) {
    return n == 0 || (p[0] == '.' && (n == 1 || (n == 2 && p[1] == '.')));
}

size_t decimal_digits(uint64_t k) {
    size_t digits = 1;
    while (k >= 10) {
        k /= 10;
        digits++;
    }
    return digits;
}

} // namespace

EntryPath entry_path(const uint8_t *text, size_t n, PathRules rules, char *out, size_t cap) {
    if (cap < entry_path_capacity(n)) return {0, false, false, false};
    uint8_t *path = reinterpret_cast<uint8_t *>(out);
    size_t length = 0;
    for (size_t i = after_root(text, n); i < n; i = skip_separators(text, n, i)) {
        size_t begin = i;
        const size_t end = component_end(text, n, i);
        i = end;
        while (length == 0 && starts_with_drive(text, begin, end))
            begin += 2;
        if (is_dot_or_empty(text + begin, end - begin)) continue;
        if (length > 0) path[length++] = '/';
        length += write_component(text + begin, end - begin, rules, path + length);
    }
    const bool no_component = length == 0;
    if (no_component) path[length++] = '_';

    const bool is_directory = n > 0 && is_separator(text[n - 1]);
    const size_t compared = is_directory && text[n - 1] == '/' ? n - 1 : n;
    const bool changed = length != compared || std::memcmp(path, text, length) != 0;
    return {length, is_directory, changed, no_component};
}

size_t numbered_component(const char *path, size_t length, size_t component, uint64_t k,
                          PathRules rules, char *out, size_t cap) {
    if (length == 0 || cap < length + NUMBER_SUFFIX_MAX) return 0;
    const uint8_t *in = reinterpret_cast<const uint8_t *>(path);
    size_t begin = 0;
    for (size_t skipped = 0; skipped < component; skipped++) {
        const void *slash = std::memchr(in + begin, '/', length - begin);
        if (slash == nullptr) return 0;
        begin = static_cast<size_t>(static_cast<const uint8_t *>(slash) - in) + 1;
    }
    const void *slash = std::memchr(in + begin, '/', length - begin);
    const size_t end =
        slash ? static_cast<size_t>(static_cast<const uint8_t *>(slash) - in) : length;

    const uint8_t *name = in + begin;
    const size_t ext = extension_start(name, end - begin);
    const size_t digits = decimal_digits(k);
    const size_t suffix = digits + 3; // " (" digits ")"
    const size_t budget = COMPONENT_MAX - suffix - units(name + ext, end - begin - ext, rules);
    const size_t stem = prefix_within(name, ext, budget, rules);

    std::memcpy(out, path, begin + stem);
    char *at = out + begin + stem;
    *at++ = ' ';
    *at++ = '(';
    for (size_t d = digits; d-- > 0; k /= 10)
        at[d] = static_cast<char>('0' + k % 10);
    at += digits;
    *at++ = ')';
    std::memcpy(at, path + begin + ext, length - begin - ext);
    return static_cast<size_t>(at - out) + length - begin - ext;
}
