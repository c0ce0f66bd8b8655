// depmp through its calling contract: xz streams of several kinds come back byte-identical
// whatever the window sizes, decoding stops at the stream's end, and what is not a whole xz
// stream ends negative with all input consumed.
#include "decoder_pump.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

namespace {

constexpr DecoderLibrary DEPMP = {depmp_Init, depmp_Decompress, depmp_Quit};

constexpr Windows WINDOWS[] = {{1, 65536},    {7, 13},     {4096, 1},
                               {4096, 65536}, {65536, 13}, {65536, 65536}};

struct Original {
    const char *name;
    Bytes content;
    const char *xz_options;
};

const std::vector<Original> &originals() {
    static const std::vector<Original> table = [] {
        Bytes mixed = text(300000);
        Bytes grain = noise(300000, 5);
        mixed.insert(mixed.end(), grain.begin(), grain.end());
        return std::vector<Original>{
            {"empty", {}, ""},
            {"text", text(200000), ""},
            {"noise", noise(150000, 1), "-0"},
            {"multi_block", mixed, "--block-size=65536"},
            {"sha256_check", text(70000), "--check=sha256"},
            {"no_check", text(70000), "--check=none"},
        };
    }();
    return table;
}

// One xz stream per original, made once.
const Bytes &packed(size_t i) {
    static std::map<size_t, Bytes> made;
    auto it = made.find(i);
    if (it == made.end())
        it = made.emplace(i, xz(originals()[i].content, originals()[i].xz_options)).first;
    return it->second;
}

class RoundTrip : public testing::TestWithParam<std::tuple<size_t, Windows>> {};

TEST_P(RoundTrip, GivesBackTheOriginal) {
    auto [i, w] = GetParam();
    const Bytes &data = packed(i);
    ASSERT_FALSE(data.empty());
    Decoding d = run_decoder(DEPMP, data, w.in, w.out);
    ASSERT_EQ(d.breach, "");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.consumed, data.size());
    EXPECT_TRUE(d.output == originals()[i].content) << d.output.size() << " bytes out";
}

INSTANTIATE_TEST_SUITE_P(Files, RoundTrip,
                         testing::Combine(testing::Range<size_t>(0, 6), testing::ValuesIn(WINDOWS)),
                         [](const auto &info) {
                             return originals()[std::get<0>(info.param)].name +
                                    windows_name(std::get<1>(info.param));
                         });

TEST(Depmp, FixturesHaveSeveralBlocksAndOutputWindows) {
    Bytes listing = run_tool(std::string(XZ) + " --robot --list {in} > {out}", packed(3));
    std::string lines(listing.begin(), listing.end());
    size_t at = lines.find("\nfile\t1\t");
    ASSERT_NE(at, std::string::npos) << lines;
    EXPECT_GT(std::stoi(lines.substr(at + 8)), 1) << lines;
    EXPECT_GT(originals()[3].content.size(), 4 * 65536u);
}

TEST(Depmp, StopsAtTheEndOfTheStream) {
    Bytes data = packed(1);
    const Bytes after = {'P', 'K', 3, 4, 20, 0};
    data.insert(data.end(), after.begin(), after.end());
    for (Windows w : WINDOWS) {
        Decoding d = run_decoder(DEPMP, data, w.in, w.out);
        ASSERT_EQ(d.breach, "");
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.consumed, data.size() - after.size()) << w.in << "/" << w.out;
        EXPECT_TRUE(d.output == originals()[1].content);
    }
}

uint32_t crc32(const uint8_t *p, size_t n) {
    uint32_t c = 0xFFFFFFFF;
    while (n--) {
        c ^= *p++;
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
    }
    return ~c;
}

// The stream of `packed` with its LZMA2 dictionary set to 4 GiB in the one block header, which
// xz writes for a small file as: size, flags 0, filter 0x21, property size 1, dictionary byte.
Bytes with_huge_dictionary(Bytes data) {
    EXPECT_EQ(data[13], 0x00);
    EXPECT_EQ(data[14], 0x21);
    EXPECT_EQ(data[15], 0x01);
    data[16] = 40;
    uint32_t c = crc32(&data[12], 8);
    for (int k = 0; k < 4; k++)
        data[20 + k] = uint8_t(c >> (8 * k));
    return data;
}

// What a decoding may have written before it finds out.
enum Written { NOTHING, A_BEGINNING, ANYTHING };

struct Broken {
    const char *name;
    Bytes data;
    Written written;
};

const std::vector<Broken> &broken() {
    static const std::vector<Broken> table = [] {
        const Bytes &stream = packed(1);
        const Bytes &original = originals()[1].content;
        return std::vector<Broken>{
            {"nothing", {}, NOTHING},
            {"one_byte", {0xFD}, NOTHING},
            {"random_bytes", noise(100000, 7), NOTHING},
            {"lzma_alone_format", xz(original, "--format=lzma"), NOTHING},
            {"raw_lzma2", xz(original, "--format=raw"), NOTHING},
            {"cut_in_the_header", cut(stream, 11), NOTHING},
            {"cut_in_the_middle", cut(stream, stream.size() / 2), A_BEGINNING},
            {"cut_before_the_last_byte", cut(stream, stream.size() - 1), A_BEGINNING},
            // The block's check comes after its data, so damage shows late.
            {"flipped_in_the_data", flipped(stream, stream.size() / 2), ANYTHING},
            {"flipped_in_the_index", flipped(stream, stream.size() - 14), A_BEGINNING},
            {"dictionary_over_the_cap", with_huge_dictionary(xz(text(1000))), NOTHING},
        };
    }();
    return table;
}

class Undecodable : public testing::TestWithParam<std::tuple<size_t, Windows>> {};

TEST_P(Undecodable, EndsNegativeHavingConsumedEverything) {
    auto [i, w] = GetParam();
    const Broken &b = broken()[i];
    Decoding d = run_decoder(DEPMP, b.data, w.in, w.out);
    ASSERT_EQ(d.breach, "");
    EXPECT_LT(d.result, 0);
    EXPECT_EQ(d.consumed, b.data.size());
    if (b.written == NOTHING) {
        EXPECT_EQ(d.output.size(), 0u);
    } else if (b.written == A_BEGINNING) {
        EXPECT_TRUE(starts_with(originals()[1].content, d.output));
    }
}

INSTANTIATE_TEST_SUITE_P(Data, Undecodable,
                         testing::Combine(testing::Range<size_t>(0, 11),
                                          testing::Values(Windows{7, 13}, Windows{65536, 65536})),
                         [](const auto &info) {
                             return broken()[std::get<0>(info.param)].name +
                                    windows_name(std::get<1>(info.param));
                         });

TEST(Depmp, InitAfterQuitStartsClean) {
    const Bytes &data = packed(3);
    run_decoder(DEPMP, data, 4096, 13, 50);         // abandoned half way
    run_decoder(DEPMP, broken()[2].data, 4096, 13); // failed
    Decoding d = run_decoder(DEPMP, data, 65536, 65536);
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(d.output == originals()[3].content);
}

} // namespace
