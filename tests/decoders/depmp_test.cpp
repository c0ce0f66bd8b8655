// depmp through its calling contract: xz streams of several kinds come back byte-identical
// whatever the window sizes, decoding stops at the stream's end, and what is not a whole xz
// stream ends negative with all input consumed; threads start only for streams of several blocks
// that give their sizes. Built against the library with one thread per core and against copies
// with a fixed thread count, so multi-block streams meet fewer threads than blocks and more.
#include "decoder_pump.h"
#include "fixtures.h"

#include "support/thread_count.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

namespace {

constexpr DecoderLibrary DEPMP = {depmp_Init, depmp_Decompress, depmp_Quit};

constexpr Windows WINDOWS[] = {{1, 65536},    {7, 13},     {4096, 1},
                               {4096, 65536}, {65536, 13}, {65536, 65536}};

struct Original {
    const char *name;
    Bytes content;
    const char *xz_options;
    size_t blocks;
    bool threaded; // every block gives its sizes, so workers can decode it
};

const std::vector<Original> &originals() {
    static const std::vector<Original> table = [] {
        Bytes mixed = text(300000);
        Bytes grain = noise(300000, 5);
        mixed.insert(mixed.end(), grain.begin(), grain.end());
        Bytes large = text(1200000);
        Bytes large_grain = noise(800000, 6);
        large.insert(large.end(), large_grain.begin(), large_grain.end());
        // xz stores the blocks' sizes only when it compresses with threads (-T2).
        return std::vector<Original>{
            {"empty", {}, "", 0, false},
            {"text", text(200000), "", 1, false},
            {"noise", noise(150000, 1), "-0", 1, false},
            {"multi_block", mixed, "--block-size=65536", 10, false},
            {"sha256_check", text(70000), "--check=sha256", 1, false},
            {"no_check", text(70000), "--check=none", 1, false},
            {"threaded_one_block", text(150000), "-T2", 1, true},
            {"threaded_eleven_blocks", large, "-T2 --block-size=196608", 11, true},
            {"threaded_tiny_blocks", text(200000), "-T2 --block-size=1000", 200, true},
            // One block, whole in the first window and far longer than a window.
            {"threaded_small", text(2000), "-T2", 1, true},
            {"threaded_one_block_of_noise", noise(200000, 8), "-T2", 1, true},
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
                         testing::Combine(testing::Range<size_t>(0, originals().size()),
                                          testing::ValuesIn(WINDOWS)),
                         [](const auto &info) {
                             return originals()[std::get<0>(info.param)].name +
                                    windows_name(std::get<1>(info.param));
                         });

// Where the original of that name stands in the table.
size_t original_named(const std::string &name) {
    for (size_t i = 0; i < originals().size(); i++)
        if (originals()[i].name == name) return i;
    ADD_FAILURE() << "no original named " << name;
    return 0;
}

const size_t TEXT = original_named("text"), MULTI_BLOCK = original_named("multi_block"),
             THREADED_ONE_BLOCK = original_named("threaded_one_block"),
             ELEVEN_BLOCKS = original_named("threaded_eleven_blocks"),
             TINY_BLOCKS = original_named("threaded_tiny_blocks"),
             SMALL = original_named("threaded_small"),
             NOISE = original_named("threaded_one_block_of_noise");

TEST(Depmp, FixturesHaveTheirBlocks) {
    for (size_t i = 0; i < originals().size(); i++) {
        const Original &o = originals()[i];
        std::vector<XzBlock> blocks = xz_blocks(packed(i));
        EXPECT_EQ(blocks.size(), o.blocks) << o.name;
        for (const XzBlock &b : blocks)
            EXPECT_EQ(b.sizes_in_header, o.threaded) << o.name;
    }
    // Output of several windows; blocks that span several, in the output (all of them) and in
    // the stream (those of noise).
    EXPECT_GT(originals()[3].content.size(), 4 * 65536u);
    std::vector<XzBlock> blocks = xz_blocks(packed(ELEVEN_BLOCKS));
    size_t wide = 0;
    for (size_t k = 1; k < blocks.size(); k++) {
        EXPECT_GT(blocks[k].original_start - blocks[k - 1].original_start, 65536u);
        wide += blocks[k].size > 65536 ? 1 : 0;
    }
    EXPECT_GE(wide, 3u);
    EXPECT_LT(packed(SMALL).size(), 65536u);
    EXPECT_GT(packed(NOISE).size(), 2 * 65536u);
}

// The most threads seen during a decoding.
size_t most_threads;
void note_threads() {
    most_threads = std::max(most_threads, threads_now());
}

TEST(Depmp, StartsThreadsOnlyForSeveralBlocksThatGiveTheirSizes) {
    const std::pair<size_t, bool> streams[] = {
        {original_named("empty"), false},
        {TEXT, false},
        {MULTI_BLOCK, false},
        {THREADED_ONE_BLOCK, false},
        {SMALL, false},
        {NOISE, false},
        {ELEVEN_BLOCKS, true},
        {TINY_BLOCKS, true},
    };
    // With 7-byte windows no block ends in the first offer.
    for (Windows w : {Windows{7, 13}, Windows{65536, 65536}}) {
        for (auto [i, workers] : streams) {
            const size_t before = settled_threads();
            most_threads = before;
            Decoding d = run_decoder(DEPMP, packed(i), w.in, w.out, 0, note_threads);
            EXPECT_EQ(d.result, 0);
            EXPECT_EQ(most_threads > before, workers)
                << originals()[i].name << windows_name(w) << ": " << most_threads << " threads";
        }
    }
}

TEST(Depmp, StopsAtTheEndOfTheStream) {
    const Bytes after = {'P', 'K', 3, 4, 20, 0};
    for (size_t i : {TEXT, ELEVEN_BLOCKS}) {
        Bytes data = packed(i);
        data.insert(data.end(), after.begin(), after.end());
        for (Windows w : WINDOWS) {
            Decoding d = run_decoder(DEPMP, data, w.in, w.out);
            ASSERT_EQ(d.breach, "");
            EXPECT_EQ(d.result, 0);
            EXPECT_EQ(d.consumed, data.size() - after.size()) << w.in << "/" << w.out;
            EXPECT_TRUE(d.output == originals()[i].content) << originals()[i].name;
        }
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
    size_t original = 1; // the fixture it was made from
    size_t at_least = 0; // of A_BEGINNING: the blocks before the damage come out whole
};

const std::vector<Broken> &broken() {
    static const std::vector<Broken> table = [] {
        const Bytes &stream = packed(1);
        const Bytes &original = originals()[1].content;
        // A block in the middle of a threaded stream: the blocks before it reach the output.
        const Bytes &threaded = packed(ELEVEN_BLOCKS);
        const Bytes &one_block = packed(THREADED_ONE_BLOCK);
        const XzBlock lone = xz_blocks(one_block).at(0);
        const XzBlock middle = xz_blocks(threaded).at(5);
        const size_t header_crc = middle.start + 15, check = middle.start + middle.size - 1;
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
            {"middle_block_header_damaged", flipped(threaded, header_crc), A_BEGINNING,
             ELEVEN_BLOCKS, middle.original_start},
            {"middle_block_check_damaged", flipped(threaded, check), A_BEGINNING, ELEVEN_BLOCKS,
             middle.original_start},
            {"cut_inside_a_middle_block", cut(threaded, middle.start + middle.size / 2),
             A_BEGINNING, ELEVEN_BLOCKS, middle.original_start},
            {"threaded_cut_before_the_last_byte", cut(threaded, threaded.size() - 1), A_BEGINNING,
             ELEVEN_BLOCKS, originals()[ELEVEN_BLOCKS].content.size()},
            // Where the choice of decoder looks: the first block's header and what follows it.
            {"cut_in_the_first_block_header", cut(threaded, 20), NOTHING, ELEVEN_BLOCKS},
            {"first_block_size_damaged", flipped(threaded, 14), NOTHING, ELEVEN_BLOCKS},
            {"cut_after_the_lone_block", cut(one_block, lone.start + lone.size), A_BEGINNING,
             THREADED_ONE_BLOCK},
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
        EXPECT_TRUE(starts_with(originals()[b.original].content, d.output));
        EXPECT_GE(d.output.size(), b.at_least);
    }
}

INSTANTIATE_TEST_SUITE_P(Data, Undecodable,
                         testing::Combine(testing::Range<size_t>(0, broken().size()),
                                          testing::Values(Windows{7, 13}, Windows{65536, 65536})),
                         [](const auto &info) {
                             return broken()[std::get<0>(info.param)].name +
                                    windows_name(std::get<1>(info.param));
                         });

TEST(Depmp, InitAfterQuitStartsClean) {
    const Bytes &data = packed(3);
    run_decoder(DEPMP, data, 4096, 13, 50); // abandoned half way
    // Abandoned while workers decode: Quit ends them.
    run_decoder(DEPMP, packed(ELEVEN_BLOCKS), 65536, 65536, 40);
    run_decoder(DEPMP, broken()[2].data, 4096, 13); // failed
    run_decoder(DEPMP, packed(NOISE), 7, 13, 50);   // abandoned while its first block is held
    for (size_t i : {MULTI_BLOCK, ELEVEN_BLOCKS}) {
        Decoding d = run_decoder(DEPMP, packed(i), 65536, 65536);
        EXPECT_EQ(d.result, 0);
        EXPECT_TRUE(d.output == originals()[i].content) << originals()[i].name;
    }
}

} // namespace
