// An entry's name as standard error shows it: text stays text, controls of either set and bytes
// outside UTF-8 are escaped, so that no name can drive the terminal.
#include "extract/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string shown(const std::string &name) {
    std::string out(TERMINAL_BYTES_PER_BYTE * name.size(), '\0');
    out.resize(terminal_text(reinterpret_cast<const uint8_t *>(name.data()), name.size(),
                             out.data()));
    return out;
}

TEST(TerminalText, EscapesControlsAndBytesOutsideUtf8) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"plain/name.txt", "plain/name.txt"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1B[2Jgone", "\\x1B[2Jgone"},         // C0: an escape sequence
        {"del\x7F", "del\\x7F"},
        {"back\\slash", "back\\x5Cslash"},       // so that an escape cannot be forged
        {"\xC2\x9B" "2J", "\\xC2\\x9B2J"},        // C1 in UTF-8: CSI
        {"\xC2\x85 next", "\\xC2\\x85 next"},     // NEL
        {"\xC2\xA0 nbsp", "\xC2\xA0 nbsp"},       // just past C1: text
        {"\x9B" "2J", "\\x9B2J"},                 // a raw C1 byte, outside UTF-8
        {"\xC4\x81 keeps continuation bytes", "\xC4\x81 keeps continuation bytes"},
        {"cut \xE2\x82", "cut \\xE2\\x82"},
        {"\xC0\xAF overlong", "\\xC0\\xAF overlong"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shown(c.name), c.shown) << c.name;
}

TEST(TerminalText, NeverOutgrowsItsBound) {
    const std::string worst(1000, '\x9B');
    EXPECT_EQ(shown(worst).size(), TERMINAL_BYTES_PER_BYTE * worst.size());
}

} // namespace
