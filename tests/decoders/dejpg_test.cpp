// dejpg through its calling contract: JPEGs of several kinds, transcoded losslessly to JPEG XL,
// come back byte-identical whatever the window sizes; decoding stops at the file's end; and
// what holds no JPEG to rebuild ends negative with all input consumed.
#include "decoder_pump.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <unistd.h>

namespace {

// Feeds JPEG XL data to the dejpg entry points through run_decoder and judges the Decoding it
// returns: breach first, since the pump stops at a breach and the other fields then describe an
// unfinished run. photo() makes each JPEG and its transcoded form on first use and keeps both, so
// the tests share the fixtures and must not change them. broken() derives most of its undecodable
// inputs from the first photo, and tests refer to its rows by index.
constexpr DecoderLibrary DEJPG = {dejpg_Init, dejpg_Decompress, dejpg_Quit};

// The sizes of 1 make the library stop and resume at every input byte or every output byte; the
// last pair offers the largest windows used here.
constexpr Windows WINDOWS[] = {{1, 65536}, {7, 13}, {4096, 1}, {65536, 13}, {65536, 65536}};

struct Kind {
    const char *name;
    int width, height;
    bool grey;
    const char *cjpeg_options;
};

constexpr Kind KINDS[] = {
    {"baseline", 320, 240, false, "-quality 85"},
    {"progressive", 320, 240, false, "-progressive"},
    {"greyscale", 320, 240, true, "-quality 90"},
    {"restart_markers", 320, 240, false, "-restart 1"},
    {"odd_size_444_optimised", 333, 177, false, "-sample 1x1 -optimize"},
    {"with_comment", 200, 150, false, "-quality 75"},
    {"large", 800, 600, false, "-quality 95 -sample 1x1"},
};
// Positions in KINDS, to be kept in step with its rows; the tests also use 0, 1 and 3 directly for
// the baseline, progressive and restart kinds.
constexpr size_t WITH_COMMENT = 5, LARGE = 6;
constexpr size_t KIND_COUNT = std::size(KINDS);

struct Photo {
    Bytes jpeg, jxl;
};

// The returned reference stays valid while further photos are made, because inserting into a
// std::map does not move its elements.
const Photo &photo(size_t i) {
    static std::map<size_t, Photo> made;
    auto it = made.find(i);
    if (it == made.end()) {
        const Kind &k = KINDS[i];
        Photo p;
        p.jpeg = cjpeg(image(k.width, k.height, k.grey), k.cjpeg_options);
        // The comment goes in before the transcoding, so the round trip has to bring it back as
        // well.
        if (i == WITH_COMMENT)
            p.jpeg = run_tool(std::string(WRJPGCOM) + " -comment 'made for a test' < {in} > {out}",
                              p.jpeg);
        p.jxl = transcode(p.jpeg);
        it = made.emplace(i, std::move(p)).first;
    }
    return it->second;
}

TEST(Dejpg, FixturesAreOfTheirKind) {
    auto has_marker = [](const Bytes &jpeg, uint8_t marker) {
        // A plain byte search is enough for restart markers: inside entropy-coded data a literal
        // 0xFF is followed by 0x00, so FF D0 there is a real marker. Writing i + 1 < size also
        // keeps an empty vector from wrapping around.
        for (size_t i = 0; i + 1 < jpeg.size(); i++)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return true;
        return false;
    };
    EXPECT_TRUE(has_marker(photo(0).jpeg, 0xC0)); // baseline frame
    EXPECT_TRUE(has_marker(photo(1).jpeg, 0xC2)); // progressive frame
    EXPECT_TRUE(has_marker(photo(3).jpeg, 0xD0)); // a restart marker
    EXPECT_TRUE(has_marker(photo(WITH_COMMENT).jpeg, 0xFE));
    // Over 196608 bytes of output and over 65536 of input, so even the largest windows have to be
    // renewed during this decoding.
    EXPECT_GT(photo(LARGE).jpeg.size(), 3 * 65536u);
    EXPECT_GT(photo(LARGE).jxl.size(), 65536u);
}

class RoundTrip : public testing::TestWithParam<std::tuple<size_t, Windows>> {};

TEST_P(RoundTrip, GivesBackTheOriginalJpeg) {
    auto [i, w] = GetParam();
    const Photo &p = photo(i);
    ASSERT_FALSE(p.jxl.empty());
    Decoding d = run_decoder(DEJPG, p.jxl, w.in, w.out);
    ASSERT_EQ(d.breach, "");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.consumed, p.jxl.size());
    EXPECT_TRUE(d.output == p.jpeg)
        << d.output.size() << " bytes out, " << p.jpeg.size() << " expected";
}

INSTANTIATE_TEST_SUITE_P(Kinds, RoundTrip,
                         testing::Combine(testing::Range<size_t>(0, KIND_COUNT),
                                          testing::ValuesIn(WINDOWS)),
                         [](const auto &info) {
                             // Test names must be unique and hold only letters, digits and
                             // underscores; the first is "baseline_in1_out65536". Seven kinds and
                             // five window pairs give 35 tests.
                             return KINDS[std::get<0>(info.param)].name +
                                    windows_name(std::get<1>(info.param));
                         });

TEST(Dejpg, StopsAtTheEndOfTheFile) {
    Bytes data = photo(0).jxl;
    const Bytes after = {'P', 'K', 3, 4, 20, 0};
    data.insert(data.end(), after.begin(), after.end());
    for (Windows w : WINDOWS) {
        Decoding d = run_decoder(DEJPG, data, w.in, w.out);
        ASSERT_EQ(d.breach, "");
        EXPECT_EQ(d.result, 0);
        // A wide window can offer the file's last bytes together with the six that follow, and the
        // library must then report fewer bytes consumed than it was offered.
        EXPECT_EQ(d.consumed, data.size() - after.size()) << w.in << "/" << w.out;
        EXPECT_TRUE(d.output == photo(0).jpeg);
    }
}

// The file with its reconstruction box renamed, so that libjxl no longer sees it.
Bytes without_reconstruction_box(Bytes jxl) {
    const Bytes name = {'j', 'b', 'r', 'd'};
    auto at = std::search(jxl.begin(), jxl.end(), name.begin(), name.end());
    EXPECT_NE(at, jxl.end());
    // Overwriting one letter keeps the length, so the sizes stored in the file still hold. The
    // parameter is a copy, which leaves the cached photo intact.
    if (at != jxl.end()) at[3] = 'X';
    return jxl;
}

struct Broken {
    const char *name;
    Bytes data;
};

const std::vector<Broken> &broken() {
    // Built once, on first use. Other tests take row 2 (random bytes) and row 8 (damaged
    // signature) by number, so new rows belong at the end.
    static const std::vector<Broken> table = [] {
        const Bytes &jxl = photo(0).jxl;
        Bytes pixels = image(160, 120, false);
        return std::vector<Broken>{
            {"nothing", {}},
            {"one_byte", {0xFF}},
            {"random_bytes", noise(100000, 11)},
            {"a_plain_jpeg", photo(0).jpeg},
            {"an_xz_stream", xz(photo(0).jpeg)},
            {"jpeg_xl_from_pixels",
             run_tool(std::string(CJXL) + " {in} {out} >/dev/null", pixels, "in.ppm", "out.jxl")},
            {"jpeg_xl_of_a_jpeg_without_reconstruction",
             run_tool(std::string(CJXL) + " --lossless_jpeg=0 {in} {out} >/dev/null", photo(0).jpeg,
                      "in.jpg", "out.jxl")},
            {"reconstruction_box_renamed", without_reconstruction_box(jxl)},
            {"signature_damaged", flipped(jxl, 5)},
            {"cut_in_the_boxes", cut(jxl, 40)},
            {"cut_in_the_middle", cut(jxl, jxl.size() / 2)},
            {"cut_before_the_last_byte", cut(jxl, jxl.size() - 1)},
        };
    }();
    return table;
}

class Undecodable : public testing::TestWithParam<std::tuple<size_t, Windows>> {};

TEST_P(Undecodable, EndsNegativeHavingConsumedEverything) {
    auto [i, w] = GetParam();
    const Broken &b = broken()[i];
    Decoding d = run_decoder(DEJPG, b.data, w.in, w.out);
    ASSERT_EQ(d.breach, "");
    EXPECT_LT(d.result, 0);
    EXPECT_EQ(d.consumed, b.data.size());
    // Not even a beginning may be written: for the file cut before its last byte, the library must
    // hold back its output until it knows the end is good.
    EXPECT_EQ(d.output.size(), 0u);
}

// The 12 must equal the number of rows in broken(): a larger number would index past the table, a
// smaller one would leave rows untested.
INSTANTIATE_TEST_SUITE_P(Data, Undecodable,
                         testing::Combine(testing::Range<size_t>(0, 12),
                                          testing::Values(Windows{7, 13}, Windows{65536, 65536})),
                         [](const auto &info) {
                             return broken()[std::get<0>(info.param)].name +
                                    windows_name(std::get<1>(info.param));
                         });

// JPEG XL carries no checksum, so a damaged byte may still give some JPEG; what must hold is
// the contract, an end, and all input consumed whenever the end is negative.
TEST(Dejpg, DamageAnywhereKeepsTheContract) {
    const Bytes &jxl = photo(3).jxl;
    // The + 1 keeps the step above zero for small files and limits the loop to 97 positions: 9700
    // bytes give a step of 101 and offsets 0 to 9696.
    for (size_t at = 0; at < jxl.size(); at += jxl.size() / 97 + 1) {
        Bytes data = flipped(jxl, at);
        Decoding d = run_decoder(DEJPG, data, 4096, 65536);
        // An empty breach also shows that the decoding ended, since the pump reports 64 idle calls
        // in a row or more than 64 MiB of output as a breach.
        ASSERT_EQ(d.breach, "") << "byte " << at;
        EXPECT_LE(d.result, 0);
        if (d.result < 0) {
            EXPECT_EQ(d.consumed, data.size()) << "byte " << at;
        }
    }
}

// The entry points take no handle, so successive decodings share the library's state, and anything
// left by the three runs before would show in the last one.
TEST(Dejpg, InitAfterQuitStartsClean) {
    const Photo &p = photo(LARGE);
    run_decoder(DEJPG, p.jxl, 4096, 13, 30);            // abandoned while taking input
    run_decoder(DEJPG, p.jxl, 65536, 13, 20);           // abandoned while giving output
    run_decoder(DEJPG, broken()[2].data, 65536, 65536); // failed
    Decoding d = run_decoder(DEJPG, p.jxl, 65536, 65536);
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(d.output == p.jpeg);
}

// libjxl complains about damaged input on standard error; the program prints nothing, so the
// library keeps it quiet, and gives standard error back afterwards.
TEST(Dejpg, SaysNothingOnStandardError) {
    std::fflush(stderr);
    std::FILE *capture = std::tmpfile();
    int saved = dup(STDERR_FILENO);
    // Replacing the descriptor itself, not the stderr stream, also catches output written without
    // stdio. The flush before it keeps earlier buffered text out of the capture.
    dup2(fileno(capture), STDERR_FILENO);
    Decoding d = run_decoder(DEJPG, broken()[8].data, 4096, 65536);
    (void)!write(STDERR_FILENO, "!", 1);
    // Restored before the checks, so the rest of the process has its standard error back even if
    // they fail.
    dup2(saved, STDERR_FILENO);
    close(saved);
    EXPECT_LT(d.result, 0);
    // Only the mark written after the decoding, through the standard error it gave back.
    std::fseek(capture, 0, SEEK_END);
    // A message from the library would make this more than 1; a descriptor not given back would
    // send the mark elsewhere and leave 0.
    EXPECT_EQ(std::ftell(capture), 1);
    std::fclose(capture);
}

} // namespace
