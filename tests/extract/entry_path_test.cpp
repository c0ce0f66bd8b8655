// Names to paths inside the extraction folder, under both rule sets, and numbered clashes.
#include "extract/entry_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds the long names from repeated pieces, so a table row can state its length as a count. An n
// of 0 or less gives the empty string.
std::string times(int n, const std::string &s) {
    std::string all;
    for (int i = 0; i < n; i++)
        all += s;
    return all;
}

// The two characters tell the length limits apart: Posix rules count 255 bytes to a component,
// Windows rules 255 UTF-16 units. So 127 of this one fit under Posix (254 bytes) and 255 under
// Windows.
const std::string E_ACUTE = "\xC3\xA9";          // 2 bytes, 1 UTF-16 unit
// Under Posix 63 of these fit (252 bytes), under Windows 127 (254 units). Neither limit is a
// multiple of the character's size, so a cut must stop short of it to keep the character whole.
const std::string GRINNING = "\xF0\x9F\x98\x80"; // 4 bytes, 2 UTF-16 units

// The name goes in with its length and the path is copied out by p.length, so a NUL byte inside a
// name is tested like any other byte. The result also carries the flags, which the shorter
// overload drops.
EntryPath path_of(const std::string &name, PathRules rules, std::string *path) {
    // Static to keep 64 KiB off the stack. The next call overwrites it, which is why the path is
    // copied into a string before returning.
    static char out[1 << 16];
    const auto *text = reinterpret_cast<const uint8_t *>(name.data());
    const EntryPath p = entry_path(text, name.size(), rules, out, sizeof out);
    *path = std::string(out, p.length);
    return p;
}

std::string path_of(const std::string &name, PathRules rules) {
    std::string path;
    path_of(name, rules, &path);
    return path;
}

// The windows field may hold the SAME marker instead of a path; the loop that runs the table
// resolves it.
struct HostileName {
    const char *what;
    std::string name, posix, windows;
};

TEST(EntryPath, HostileNamesStayInsideTheFolder) {
    // No Windows path can equal this marker by accident, because those rules turn control
    // characters such as 0x01 into '_'.
    const std::string SAME = "\x01same"; // the Windows path is the Posix one
    // Invalid UTF-8 becomes one '_' per byte, so the three-byte surrogate gives "___". A kept
    // extension counts towards the limit: 251 + 4 bytes make 255. The '_' put before a device name
    // counts too: "CON." and 300 x give 4 + 251 under Posix but 1 + 4 + 250 under Windows. In the
    // last row the cut itself leaves 254 trailing blanks, so Windows trimming has to apply to the
    // shortened name as well.
    const HostileName cases[] = {
        {"plain", "a/b.txt", "a/b.txt", SAME},
        {"absolute", "/etc/passwd", "etc/passwd", SAME},
        {"climbing", "../../etc/passwd", "etc/passwd", SAME},
        {"climbing from inside", "a/../../b", "a/b", SAME},
        {"dots and doubled separators", "./a/.//b///.", "a/b", SAME},
        {"backslashes", "a\\b\\c.txt", "a/b/c.txt", SAME},
        {"absolute with backslashes", "\\a\\..\\..\\b", "a/b", SAME},
        {"drive", "C:\\Windows\\win.ini", "Windows/win.ini", SAME},
        {"drive, forward slash", "c:/x", "x", SAME},
        {"drive-relative", "C:x.txt", "x.txt", SAME},
        {"a drive after dots", "./C:/x", "x", SAME},
        {"a drive-like component inside", "a/C:/x", "a/C:/x", "a/C_/x"},
        {"UNC", "\\\\server\\share\\dir\\f.txt", "dir/f.txt", SAME},
        {"UNC, forward slashes", "//server/share/f", "f", SAME},
        {"long-path prefix and drive", "\\\\?\\C:\\dir\\f", "dir/f", SAME},
        {"long-path UNC", "\\\\?\\UNC\\server\\share\\f", "f", SAME},
        {"long-path prefix, forward slashes", "//?/c:/x", "x", SAME},
        {"long-path prefix only: the name after it stays", "\\\\?\\x.tar.gz", "x.tar.gz", SAME},
        {"long-path UNC in lower case", "\\\\?\\unc\\server\\share\\f", "f", SAME},
        {"long-path UNC and nothing after it", "\\\\?\\UNC\\server\\share", "_", SAME},
        {"device namespace", "\\\\.\\PhysicalDrive0", "PhysicalDrive0", SAME},
        {"device namespace, a pipe", "\\\\.\\pipe\\x", "pipe/x", SAME},
        {"device namespace, then dots", "\\\\.\\dir/./sub", "dir/sub", SAME},
        {"device namespace and drive", "\\\\.\\C:\\x", "x", SAME},
        {"empty", "", "_", SAME},
        {"only a drive", "C:", "_", SAME},
        {"only climbing", "../", "_", SAME},
        {"NUL byte", std::string("a\0b", 3), "a_b", SAME},
        {"invalid UTF-8", "\xFF\xFE.txt", "__.txt", SAME},
        {"overlong slash", "\xC0\xAF", "__", SAME},
        {"surrogate", "\xED\xA0\x80x", "___x", SAME},
        {"cut sequence", "caf\xC3", "caf_", SAME},
        {"UTF-8 kept", "caf" + E_ACUTE + GRINNING, "caf" + E_ACUTE + GRINNING, SAME},
        {"characters Windows refuses", "a<b>c:d\"e|f?g*h", "a<b>c:d\"e|f?g*h", "a_b_c_d_e_f_g_h"},
        {"control characters", "tab\there\x1F", "tab\there\x1F", "tab_here_"},
        {"trailing dots and blanks", "name. . .", "name. . .", "name"},
        {"a folder's trailing blank", "dir. /f", "dir. /f", "dir/f"},
        {"three dots", "...", "...", "_"},
        {"dots and a blank", ". .", ". .", "_"},
        {"dot dot blank, Win32's parent", ".. /x", ".. /x", "_/x"},
        {"a blank", " ", " ", "_"},
        {"a leading blank stays", " a", " a", " a"},
        {"CON", "CON", "CON", "_CON"},
        {"device with extension", "con.txt", "con.txt", "_con.txt"},
        {"device, blanks before the dot", "nul .txt", "nul .txt", "_nul .txt"},
        {"device, two extensions", "CON.tar.gz", "CON.tar.gz", "_CON.tar.gz"},
        {"device, trailing dot", "Aux.", "Aux.", "_Aux"},
        {"device as a folder", "dir/COM1/x", "dir/COM1/x", "dir/_COM1/x"},
        {"LPT9", "lpt9.log", "lpt9.log", "_lpt9.log"},
        {"COM0", "COM0", "COM0", "_COM0"},
        {"COM superscript one", "COM\xC2\xB9", "COM\xC2\xB9", "_COM\xC2\xB9"},
        {"LPT superscript three", "lpt\xC2\xB3.txt", "lpt\xC2\xB3.txt", "_lpt\xC2\xB3.txt"},
        {"CONIN$", "CONIN$", "CONIN$", "_CONIN$"},
        {"CONOUT$", "conout$.log", "conout$.log", "_conout$.log"},
        {"not a device: longer", "CONSOLE", "CONSOLE", SAME},
        {"not a device: COM10", "COM10", "COM10", SAME},
        {"not a device: LPT", "LPT", "LPT", SAME},
        {"not a device: superscript four", "COM\xE2\x81\xB4", "COM\xE2\x81\xB4", SAME},
        {"not a device: more after a superscript", "COM\xC2\xB9x", "COM\xC2\xB9x", SAME},
        {"not a device: a leading blank", " NUL", " NUL", SAME},
        {"not a device: a prefix", "xNUL", "xNUL", SAME},
        {"300 bytes", times(300, "a"), times(255, "a"), SAME},
        {"300 bytes keep their extension", times(300, "a") + ".txt", times(251, "a") + ".txt",
         SAME},
        {"an extension too long to keep", times(300, "a") + "." + times(40, "x"), times(255, "a"),
         SAME},
        {"300 two-byte characters", times(300, E_ACUTE), times(127, E_ACUTE), times(255, E_ACUTE)},
        {"two-byte characters keep their extension", times(300, E_ACUTE) + ".txt",
         times(125, E_ACUTE) + ".txt", times(251, E_ACUTE) + ".txt"},
        {"200 four-byte characters", times(200, GRINNING), times(63, GRINNING),
         times(127, GRINNING)},
        {"a long folder", times(300, "d") + "/f", times(255, "d") + "/f", SAME},
        {"a long device name", "CON." + times(300, "x"), "CON." + times(251, "x"),
         "_CON." + times(250, "x")},
        {"a cut that ends in blanks", "a" + times(300, " ") + "b", "a" + times(254, " "), "a"},
    };
    for (const HostileName &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(path_of(c.name, PathRules::Posix), c.posix);
        // A row marked SAME is still run under the Windows rules; only the expected text is
        // borrowed from the Posix column.
        EXPECT_EQ(path_of(c.name, PathRules::Windows), c.windows == SAME ? c.posix : c.windows);
    }
}

// No component left: a folder entry so named is the extraction folder itself; a file is "_".
TEST(EntryPath, ATrailingSeparatorMakesADirectoryAndOnlyARealDifferenceIsAChange) {
    // The three flags are independent: "a/.." is changed yet keeps the component "a", while ".."
    // is changed and keeps none.
    struct Case {
        const char *name;
        bool is_directory, changed, no_component;
    };
    // One trailing '/' is the normal form of a folder and is no change, but a second one, or a
    // backslash in its place, is. Three dots are an ordinary name under Posix rules, unlike "."
    // and "..".
    const Case cases[] = {
        {"a/b", false, false, false},    {"dir/", true, false, false},
        {"dir\\", true, true, false},    {"dir//", true, true, false},
        {"../", true, true, true},       {"./", true, true, true},
        {"C:/", true, true, true},       {"\\\\server\\share\\", true, true, true},
        {".../", true, false, false},    {"...", false, false, false},
        {"a\\b", false, true, false},    {"/a", false, true, false},
        {"a/./b", false, true, false},   {"caf\xC3\xA9", false, false, false},
        {"", false, true, true},         {"a/..", false, true, false},
        {"..", false, true, true},       {"a\xFF", false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        const EntryPath p = path_of(c.name, PathRules::Posix, &path);
        EXPECT_EQ(p.is_directory, c.is_directory);
        EXPECT_EQ(p.changed, c.changed);
        EXPECT_EQ(p.no_component, c.no_component);
        // The path text is "_" for folders and files alike here, so it can't be told from an entry
        // really named "_" without the no_component flag.
        if (c.no_component) {
            EXPECT_EQ(path, "_");
        }
    }
    std::string path;
    // The flag depends on the rule set: "CON" passes through Posix rules as it is, but becomes
    // "_CON" under Windows rules.
    EXPECT_FALSE(path_of("CON", PathRules::Posix, &path).changed);
    EXPECT_TRUE(path_of("CON", PathRules::Windows, &path).changed);
}

TEST(EntryPath, TheCapacityHoldsTheMostAPathGrowsAndLessWritesNothing) {
    // Every component a device: each grows by its '_'.
    const std::string name = times(1000, "CON/") + "CON";
    // The name has 4003 bytes and 1001 components, so the path needs 4003 + 1001 = 5004 bytes, and
    // the capacity must be at least that.
    const size_t cap = entry_path_capacity(name.size());
    // The 16 extra bytes are a guard filled with '#'. The call is told only about cap, so a write
    // past it would show as a changed guard byte.
    std::vector<char> out(cap + 16, '#');
    const auto *text = reinterpret_cast<const uint8_t *>(name.data());
    const EntryPath p = entry_path(text, name.size(), PathRules::Windows, out.data(), cap);
    EXPECT_EQ(std::string(out.data(), p.length), times(1000, "_CON/") + "_CON");
    EXPECT_EQ(std::string(out.data() + cap, 16), std::string(16, '#'));

    // A length of 0 marks a buffer that is too small. It can't be mistaken for a path, since even
    // an empty name gives "_".
    EXPECT_EQ(entry_path(text, name.size(), PathRules::Windows, out.data(), cap - 1).length, 0u);
}

// Returns an empty string when numbered_component returns 0, as it does for a component index the
// path doesn't have.
std::string numbered(const std::string &path, size_t component, uint64_t k, PathRules rules) {
    static char out[1 << 12];
    const size_t n =
        numbered_component(path.data(), path.size(), component, k, rules, out, sizeof out);
    return std::string(out, n);
}

TEST(NumberedComponent, TheNumberGoesBeforeTheLastExtensionWithinTheLimit) {
    // The component index counts from 0, so in "d.x/a.txt" 0 is the folder and 1 the file.
    struct Case {
        const char *what;
        std::string path;
        size_t component;
        uint64_t k;
        PathRules rules;
        std::string expected;
    };
    const PathRules POSIX = PathRules::Posix, WINDOWS = PathRules::Windows;
    // The number takes its room from the stem, never from the extension: 251 + 4 bytes is full, so
    // " (2)" costs four letters and 247 + 4 + 4 is 255 again. Whole characters go: 127 two-byte
    // ones plus " (2)" would be 258 bytes, 126 still 256, so 125 stay. With surrogate pairs the
    // same sum is done in units, 125 * 2 + 4 = 254.
    const Case cases[] = {
        {"extension", "a.txt", 0, 2, POSIX, "a (2).txt"},
        {"two extensions", "archive.tar.gz", 0, 2, POSIX, "archive.tar (2).gz"},
        {"none", "noext", 0, 2, POSIX, "noext (2)"},
        {"a leading dot is no extension", ".hidden", 0, 3, POSIX, ".hidden (3)"},
        {"a hidden file's extension", ".hidden.txt", 0, 2, POSIX, ".hidden (2).txt"},
        {"a folder", "d/a.txt", 0, 2, POSIX, "d (2)/a.txt"},
        {"the file in a folder", "d.x/a.txt", 1, 10, WINDOWS, "d.x/a (10).txt"},
        {"the largest number", "a.txt", 0, UINT64_MAX, POSIX, "a (18446744073709551615).txt"},
        {"a full component sheds stem", times(251, "a") + ".txt", 0, 2, POSIX,
         times(247, "a") + " (2).txt"},
        {"whole characters shed", times(127, E_ACUTE), 0, 2, POSIX, times(125, E_ACUTE) + " (2)"},
        {"UTF-16 units", times(255, E_ACUTE), 0, 2, WINDOWS, times(251, E_ACUTE) + " (2)"},
        {"surrogate pairs", "d/" + times(127, GRINNING), 1, 2, WINDOWS,
         "d/" + times(125, GRINNING) + " (2)"},
        {"no such component", "a/b", 2, 2, POSIX, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(numbered(c.path, c.component, c.k, c.rules), c.expected);
    }
}

// Numbering must give a name that the path rules leave alone, or the file's name would differ from
// the one chosen. That covers the length limit and the '_' before a device name.
TEST(NumberedComponent, ANumberedPathIsItsOwnPath) {
    const std::string paths[] = {"a.txt", "_CON.tar.gz", times(251, "a") + ".txt",
                                 times(255, E_ACUTE)};
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        for (PathRules rules : {PathRules::Posix, PathRules::Windows}) {
            // The number " (12345)" takes 8 characters, so full components must shed more than in
            // the table above: the 251 letters drop to 243, as 243 + 8 + 4 is 255.
            const std::string renamed = numbered(path, 0, 12345, rules);
            std::string again;
            EXPECT_FALSE(path_of(renamed, rules, &again).changed);
        }
    }
}

} // namespace
