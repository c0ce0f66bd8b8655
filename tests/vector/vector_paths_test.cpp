// The vector fast paths of the walk (SSE2 or NEON, whichever the target has; plain code where it
// has neither) against byte-by-byte answers: the pair search of the scan and the name in the
// listing, over every length and position around the 16- and 32-byte blocks they work in.
#include "zip/pair_search.h"
#include "walk/walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const uint8_t *find_pk_bytewise(const uint8_t *p, const uint8_t *end) {
    for (; end - p >= 2; p++)
        if (p[0] == 0x50 && p[1] == 0x4B) return p;
    return end;
}

// Bytes from {0x50, 0x4B, noise}, so pairs, lone halves and reversed pairs are all common.
void fill_with_pair_halves(uint8_t *bytes, size_t size, std::mt19937 &random) {
    const uint8_t choices[] = {0x50, 0x4B, 0x50, 0x4B, 0x00, 0xFF};
    for (size_t i = 0; i < size; i++)
        bytes[i] = choices[random() % sizeof choices];
}

TEST(VectorPaths, PairSearchFindsTheFirstPairAtEveryOffsetAndLength) {
    std::mt19937 random(16);
    alignas(64) uint8_t buffer[256];
    for (size_t start = 0; start < 32; start++) {
        for (size_t length = 0; length + start <= 200; length++) {
            for (int round = 0; round < 4; round++) {
                fill_with_pair_halves(buffer, sizeof buffer, random);
                const uint8_t *p = buffer + start, *end = p + length;
                ASSERT_EQ(find_pk(p, end) - p, find_pk_bytewise(p, end) - p)
                    << "start " << start << ", length " << length;
            }
        }
    }
}

TEST(VectorPaths, PairSearchFindsALonePairWhereverItStands) {
    alignas(64) uint8_t buffer[128];
    for (size_t length = 0; length <= 100; length++) {
        // -1: no pair at all; a 0x50 in the last byte has no second half before the end.
        for (long at = -1; at + 1 < static_cast<long>(length) || at == -1; at++) {
            std::memset(buffer, 0x50, sizeof buffer);
            if (at >= 0) buffer[at + 1] = 0x4B;
            size_t expected = at >= 0 ? static_cast<size_t>(at) : length;
            EXPECT_EQ(static_cast<size_t>(find_pk(buffer, buffer + length) - buffer), expected)
                << "pair at " << at << ", length " << length;
        }
    }
}

LocalFileHeader local;

// The name lines of the listings of local headers with these names, printed in one capture
// (each capture costs a file, which under Wine is slow). Names print their line ends escaped,
// so every line of the listing is one line here.
std::vector<std::string> name_lines_of(const std::vector<std::string> &names) {
    testing::internal::CaptureStdout();
    for (const std::string &name : names) {
        local = {};
        std::memcpy(local.name, name.data(), name.size());
        local.l_name = static_cast<uint16_t>(name.size());
        print_local_header(&local);
    }
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        std::string line = out.substr(start, end - start);
        if (line.rfind(" name[] = ", 0) == 0) lines.push_back(line);
    }
    return lines;
}

std::string shown_bytewise(const std::string &name) {
    std::string shown;
    for (unsigned char byte : name) {
        if (byte >= 0x20) {
            shown += static_cast<char>(byte);
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            shown += escape;
        }
    }
    return " name[] = \"" + shown + "\"";
}

TEST(VectorPaths, NameBytesBelowBlankAreEscapedAtEveryPositionOfLongNames) {
    // The edges of the comparison (0x1F, 0x20) and bytes with the top bit set, which a signed
    // comparison would take for small ones.
    const unsigned char plain[] = {0x20, 0x7F, 0x80, 0xFF, 'a'};
    const unsigned char escaped[] = {0x00, 0x1F, 0x0A};
    for (size_t length = 1; length <= 70; length++) {
        std::vector<std::string> names, expected;
        for (size_t at = 0; at <= length; at++) { // at == length: nothing to escape
            for (unsigned char control : escaped) {
                std::string name;
                for (size_t i = 0; i < length; i++)
                    name += static_cast<char>(i == at ? control : plain[i % sizeof plain]);
                names.push_back(name);
                expected.push_back(shown_bytewise(name));
            }
        }
        ASSERT_EQ(name_lines_of(names), expected) << "names of length " << length;
    }
}

TEST(VectorPaths, ALongNameOfEveryByteValue) {
    std::string name;
    for (int round = 0; round < 3; round++)
        for (int byte = 0; byte < 256; byte++)
            name += static_cast<char>((byte * 37 + round) & 0xFF);
    EXPECT_EQ(name_lines_of({name}), std::vector<std::string>{shown_bytewise(name)});
}

} // namespace
