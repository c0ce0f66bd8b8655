// Names to paths, for any bytes under both rule sets: the path, and each numbered form of it,
// stays inside the folder. The checker below is the harness's own, sharing nothing with the
// code it checks; buffers are exactly as large as promised, so AddressSanitizer sees any write
// past them.
#include "check.h"
#include "extract/entry_path.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The code point at s[i], decoded from its bits, and its length; 0 where it is not UTF-8.
size_t code_point(std::string_view s, size_t i, uint32_t *c) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    size_t length;
    // The smallest code point that needs this many bytes. The last test uses it to refuse overlong
    // forms: C0 AF would decode to 0x2F, a '/' that a search for that byte misses.
    uint32_t least;
    if (byte(i) < 0x80) {
        *c = byte(i);
        return 1;
    } else if (byte(i) >> 5 == 0x6) {
        length = 2, least = 0x80, *c = byte(i) & 0x1F;
    } else if (byte(i) >> 4 == 0xE) {
        length = 3, least = 0x800, *c = byte(i) & 0x0F;
    } else if (byte(i) >> 3 == 0x1E) {
        length = 4, least = 0x10000, *c = byte(i) & 0x07;
    } else {
        return 0;
    }
    // Tested before the loop, which would otherwise read continuation bytes past the end of the
    // view.
    if (i + length > s.size()) return 0;
    for (size_t k = 1; k < length; k++) {
        if (byte(i + k) >> 6 != 0x2) return 0;
        *c = *c << 6 | (byte(i + k) & 0x3F);
    }
    if (*c < least || *c > 0x10FFFF || (*c >= 0xD800 && *c <= 0xDFFF)) return 0;
    return length;
}

// Compares what stands before the first dot, without trailing spaces and in upper case, with whole
// device names: "nul .tar.gz" becomes "NUL" and matches, "COM10" does not.
bool is_windows_device(std::string_view component) {
    std::string base(component.substr(0, component.find('.')));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char &c : base)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    static const std::vector<std::string> devices = [] {
        std::vector<std::string> all = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
        for (const char *stem : {"COM", "LPT"}) {
            for (char digit = '0'; digit <= '9'; digit++)
                all.push_back(std::string(stem) + digit);
            // The UTF-8 bytes of superscript one, two and three, which Windows takes for digits in
            // these names.
            for (const char *superscript : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"})
                all.push_back(std::string(stem) + superscript);
        }
        return all;
    }();
    for (const std::string &device : devices)
        if (base == device) return true;
    return false;
}

// Expects a piece already split at '/', so only the backslash is left to refuse as a separator,
// under both rule sets.
void check_component(std::string_view component, PathRules rules) {
    CHECK(!component.empty() && component != "." && component != "..");
    size_t units = 0;
    for (size_t i = 0; i < component.size();) {
        uint32_t c;
        const size_t length = code_point(component, i, &c);
        CHECK(length != 0);
        CHECK(c != 0 && c != '\\');
        // The bound on c keeps the cast exact: U+013C would otherwise shrink to 0x3C, '<', and
        // trap on a valid name.
        if (rules == PathRules::Windows && c < 0x80)
            CHECK(c >= 0x20 && std::string_view("<>:\"|?*").find(static_cast<char>(c)) ==
                                   std::string_view::npos);
        // Posix lengths count bytes, Windows lengths UTF-16 units: U+1F600 adds 4 to the one and 2
        // to the other.
        units += rules == PathRules::Posix ? length : c >= 0x10000 ? 2 : 1;
        i += length;
    }
    CHECK(units <= COMPONENT_MAX);
    if (rules == PathRules::Windows) {
        CHECK(component.back() != '.' && component.back() != ' ');
        CHECK(!is_windows_device(component));
    }
}

// Inside the folder: relative, no empty, "." or ".." component, no drive in front, every
// component a name the rules allow. Returns the number of components.
size_t check_inside(std::string_view path, PathRules rules) {
    CHECK(!path.empty());
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    CHECK(!drive);
    size_t components = 0;
    size_t begin = 0;
    while (true) {
        // A leading, doubled or trailing '/' yields an empty piece, which check_component traps
        // on, so absolute paths fail here too. For the last piece end is npos, and substr stops at
        // the path's end.
        const size_t end = path.find('/', begin);
        check_component(path.substr(begin, end - begin), rules);
        components++;
        if (end == std::string_view::npos) break;
        begin = end + 1;
    }
    return components;
}

std::string path_of(std::string_view text, PathRules rules, EntryPath *result) {
    std::vector<char> out(entry_path_capacity(text.size()));
    *result = entry_path(reinterpret_cast<const uint8_t *>(text.data()), text.size(), rules,
                         out.data(), out.size());
    // Even an empty name must give a path. The length is checked before it is used to read the
    // buffer.
    CHECK(result->length > 0 && result->length <= out.size());
    return std::string(out.data(), result->length);
}

void check_rules(std::string_view text, PathRules rules) {
    EntryPath result;
    const std::string path = path_of(text, rules, &result);
    const size_t components = check_inside(path, rules);

    const bool ends_in_separator = !text.empty() && (text.back() == '/' || text.back() == '\\');
    CHECK(result.is_directory == ends_in_separator);
    // One trailing '/' may go without counting as a change: "a/" to "a" is unchanged, while "a\"
    // or "a//" to "a" is changed.
    std::string_view unchanged = text;
    if (!text.empty() && text.back() == '/') unchanged.remove_suffix(1);
    CHECK(result.changed == (path != unchanged));

    // A path is its own path.
    EntryPath again;
    CHECK(path_of(path, rules, &again) == path && !again.changed);

    for (size_t component = 0; component < components; component++) {
        // A one-digit number and the longest one, 20 digits, which tries both the room promised
        // for the suffix and the component's length limit.
        for (uint64_t k : {uint64_t{2}, UINT64_MAX}) {
            std::vector<char> out(path.size() + NUMBER_SUFFIX_MAX);
            const size_t n = numbered_component(path.data(), path.size(), component, k, rules,
                                                out.data(), out.size());
            CHECK(n > 0 && n <= out.size());
            // Numbering may neither split a component nor merge two.
            CHECK(check_inside(std::string_view(out.data(), n), rules) == components);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > NAME_TEXT_MAX) return 0;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    // The same bytes go through both rule sets, since "a?b" may stand under Posix but must change
    // under Windows.
    check_rules(text, PathRules::Posix);
    check_rules(text, PathRules::Windows);
    return 0;
}
