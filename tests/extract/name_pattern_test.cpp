// Shell-style patterns against entry names, and the choice that patterns and exclusions make.
#include "extract/name_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The pattern goes in as a C string and ends at its first zero byte, while the name is counted
// bytes with no terminator needed.
bool matches(const std::string &pattern, const std::string &name) {
    return name_matches(pattern.c_str(), reinterpret_cast<const uint8_t *>(name.data()),
                        name.size());
}

struct PatternCase {
    std::string pattern;
    std::string name;
    bool matches;
};

// Kept apart and joined with +, because a hex escape in a literal swallows any hex digits that
// follow it.
const std::string E_ACUTE = "\xC3\xA9";          // 2 bytes
const std::string EURO = "\xE2\x82\xAC";         // 3 bytes
const std::string GRINNING = "\xF0\x9F\x98\x80"; // 4 bytes

TEST(NamePattern, MatchesTheWholeName) {
    // In "*ab" against "aab" the star first takes nothing: "a" matches, then "b" meets the second
    // "a" and fails. The star has to take one character and try again, which leaves "ab" to match.
    const PatternCase cases[] = {
        {"a.txt", "a.txt", true},
        {"a.txt", "a.txt2", false},
        {"a.txt", "xa.txt", false},
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "docs/deep/a.txt", true},
        {"docs/*", "docs/a.txt", true},
        {"docs/*", "docs/", true},
        {"docs/*", "docs/sub/a.txt", true}, // '*' takes '/' too
        {"docs/*", "docs", false},
        {"docs/*", "other/docs/a", false},
        {"*.txt", "a/b/c.txt", true},
        {"*.txt", "a.txt.gz", false},
        {"*a*b*c", "xaxbxc", true},
        {"*a*b*c", "xaxbxcx", false},
        {"**", "anything", true},
        {"a*", "a", true},
        {"*a", "bbbba", true},
        {"*ab", "aab", true}, // the '*' must give back what it took
        {"a*b*", "ab", true},
        {"?", "a", true},
        {"?", "", false},
        {"?", "ab", false},
        {"a?c", "a/c", true},
        {"??", "a", false},
    };
    for (const PatternCase &c : cases)
        EXPECT_EQ(matches(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

TEST(NamePattern, SetsOfCharacters) {
    // Position decides what a character means in a set. A ']' closes it unless it comes first,
    // after any '!' or '^', and a '-' makes a range only between two members. A set that is never
    // closed is no set, so "[ab" matches just those three characters and not "a".
    const PatternCase cases[] = {
        {"[abc]", "b", true},
        {"[abc]", "d", false},
        {"[a-c]", "b", true},
        {"[a-c]", "-", false},
        {"[a-cx-z].txt", "y.txt", true},
        {"[!a-c]", "d", true},
        {"[!a-c]", "b", false},
        {"[^a-c]", "d", true},
        {"[^a-c]", "a", false},
        {"[]]", "]", true}, // ']' first is a member
        {"[]a]", "a", true},
        {"[!]]", "]", false},
        {"[!]]", "x", true},
        {"[a-]", "-", true}, // '-' last is a member
        {"[-a]", "-", true},
        {"[c-a]", "b", false}, // a range backwards holds nothing
        {"[", "[", true},      // a lone '[' is itself
        {"[", "a", false},
        {"a[b", "a[b", true},
        {"[ab", "a", false},
        {"[ab", "[ab", true},
        {"[]", "[]", true}, // ']' first is a member, and nothing closes the set
        {"[!]", "[!]", true},
        {"[*]", "*", true}, // the way to match a '*' itself
        {"[*]", "a", false},
        {"[?]", "?", true},
        {"[/]", "/", true},
        {"a[]]b", "a]b", true},
    };
    for (const PatternCase &c : cases)
        EXPECT_EQ(matches(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

TEST(NamePattern, BackslashesAndCharactersOfManyBytes) {
    // Matching goes by character, not by byte. E_ACUTE is U+00E9, so it lies in the range U+00C0
    // to U+00FF, and a lone C3 matches neither it nor a set that holds it. Two stray C3 bytes
    // count as two characters, too many for one '?'. The doubled backslashes are C++ escapes for a
    // single one.
    const PatternCase cases[] = {
        {"a\\b", "a\\b", true}, // a backslash escapes nothing
        {"a\\*", "a\\xyz", true},
        {"a\\*", "a*", false},
        {"\\[a]", "\\a", true},
        {"?", E_ACUTE, true}, // one character, two bytes
        {"?", EURO, true},
        {"?", GRINNING, true},
        {"??", GRINNING, false},
        {"caf?", "caf" + E_ACUTE, true},
        {"caf?", "caf" + E_ACUTE + "s", false},
        {("?" + EURO + "?"), E_ACUTE + EURO + GRINNING, true},
        {("[" + E_ACUTE + EURO + "]"), EURO, true},
        {("[" + E_ACUTE + "]"), "\xC3", false},
        {("[!" + E_ACUTE + "]"), E_ACUTE, false},
        {("[!" + E_ACUTE + "]"), EURO, true},
        {"[\xC3\x80-\xC3\xBF]", E_ACUTE, true}, // a range of code points
        {"[a-z]", E_ACUTE, false},
        {("*" + GRINNING), "x/" + GRINNING, true},
        {"\xC3", "\xC3", true}, // a byte outside UTF-8 is a character of its own
        {"?", "\xC3", true},
        {"?", "\xC3\xC3", false},
        {"\xC3", E_ACUTE, false},
    };
    for (const PatternCase &c : cases)
        EXPECT_EQ(matches(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

struct ChoiceCase {
    const char *what;
    std::vector<std::pair<const char *, bool>> patterns; // (text, excludes)
    std::vector<std::pair<std::string, bool>> names;     // (name, chosen)
    // Must not be longer than patterns, since the check indexes both lists together.
    std::vector<bool> matched;                           // each pattern's, after all names
};

TEST(EntryChoice, PatternsChooseAndExclusionsLeaveOut) {
    const ChoiceCase cases[] = {
        {"nothing given: everything", {}, {{"a", true}, {"b/c", true}}, {}},
        {"a pattern", {{"*.txt", false}}, {{"a.txt", true}, {"a.bin", false}}, {true}},
        {"any of two, each marked",
         {{"a*", false}, {"*a", false}, {"zzz", false}},
         {{"aa", true}, {"ba", true}, {"bb", false}},
         {true, true, false}},
        {"an exclusion alone leaves the rest chosen",
         {{"*.o", true}},
         {{"a.c", true}, {"a.o", false}},
         {true}},
        {"an exclusion beats a pattern",
         {{"src/*", false}, {"*.o", true}},
         {{"src/a.c", true}, {"src/a.o", false}, {"b.c", false}},
         {true, true}},
        {"a pattern that matched only excluded entries still matched",
         {{"*.o", false}, {"*", true}},
         {{"a.o", false}},
         {true, true}},
    };
    for (const ChoiceCase &c : cases) {
        static EntryChoice choice;
        // The object is static and outlives each case, so without this reset the counts, patterns
        // and matched marks of the case before would carry over.
        choice = {};
        for (const auto &[text, excludes] : c.patterns) {
            choice.patterns[choice.count++] = {text, excludes, false};
            choice.included += !excludes;
        }
        for (const auto &[name, chosen] : c.names) {
            const auto *bytes = reinterpret_cast<const uint8_t *>(name.data());
            EXPECT_EQ(entry_chosen(&choice, bytes, name.size()), chosen) << c.what << ": " << name;
        }
        // Runs after all the names, because entry_chosen sets the marks as it goes and a pattern
        // may match only a later name, as "*.o" does with "a.o" after "a.c".
        for (size_t i = 0; i < c.matched.size(); i++)
            EXPECT_EQ(choice.patterns[i].matched, c.matched[i]) << c.what << ": pattern " << i;
    }
}

} // namespace
