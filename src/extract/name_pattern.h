// Which entries extract mode writes: shell-style patterns held against an entry's name as text,
// and the choice that the command line's patterns and exclusions make. The matcher is a pure
// function; the choice only marks which patterns have matched.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether the whole of name (n bytes, UTF-8 as entry_name gives it) matches pattern (a C
// string): '*' any run of characters, '/' among them; '?' one character, however many bytes
// it takes; "[...]" one character of a set of characters and ranges ("a-z"), the whole set
// negated by a leading '!' or '^', a ']' first in it taken as a member, a '[' that no ']'
// closes taken as itself. Every other character, the backslash too, stands for itself. A byte
// outside UTF-8 is a character of its own, equal only to the same byte.
bool name_matches(const char *pattern, const uint8_t *name, size_t n);

// The most patterns and exclusions, together, that one run takes.
constexpr uint32_t NAME_PATTERNS_MAX = 4096;

struct NamePattern {
    const char *text; // UTF-8, as the command line gave it
    bool excludes;    // --exclude: leaves out what it matches
    bool matched;     // it matched an entry's name this run
};

struct EntryChoice {
    NamePattern patterns[NAME_PATTERNS_MAX];
    uint32_t count;
    uint32_t included; // how many of them do not exclude
};

// Whether the entry of that name is chosen: it matches a pattern that does not exclude, or
// there is none, and it matches no exclusion. Marks every pattern it matches.
bool entry_chosen(EntryChoice *choice, const uint8_t *name, size_t n);
