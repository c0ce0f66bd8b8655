// The memory cap, on copies of both libraries built with a 4 MiB cap (depmp's with four
// threads): a decoding that fits runs as usual, one that needs more fails like damaged data, with
// nothing written, and a threaded stream whose workers would need more takes fewer.
#include "decoder_pump.h"
#include "fixtures.h"

#include <gtest/gtest.h>

namespace {

constexpr DecoderLibrary DEPMP = {depmp_Init, depmp_Decompress, depmp_Quit};
constexpr DecoderLibrary DEJPG = {dejpg_Init, dejpg_Decompress, dejpg_Quit};

struct Case {
    const char *name;
    const DecoderLibrary *library;
    Bytes original, data;
    bool fits;
};

Case mp(const char *name, const char *preset, bool fits, size_t size = 100000) {
    Bytes original = text(size);
    Bytes data = xz(original, preset);
    return {name, &DEPMP, original, data, fits};
}

Case jpg(const char *name, int width, int height, bool fits) {
    Bytes jpeg = cjpeg(image(width, height, false), "-quality 80");
    return {name, &DEJPG, jpeg, transcode(jpeg), fits};
}

const std::vector<Case> &cases() {
    static const std::vector<Case> table = {
        mp("xz_with_1_MiB_dictionary", "-1", true),
        mp("xz_with_8_MiB_dictionary", "-6", false),
        mp("threaded_xz_with_8_MiB_dictionary", "-6 -T2 --block-size=65536", false, 300000),
        // A worker holds its block's input and output beside the dictionary: four workers of
        // 1 MiB blocks need more than the cap, and one of a 3 MiB block does too.
        mp("threaded_xz_room_for_fewer_workers", "-1 -T2 --block-size=1MiB", true, 6 << 20),
        mp("threaded_xz_room_for_no_worker", "-1 -T2 --block-size=3MiB", true, 6 << 20),
        jpg("jpeg_of_76800_pixels", 320, 240, true),
        jpg("jpeg_of_480000_pixels", 800, 600, false),
    };
    return table;
}

class MemoryCap : public testing::TestWithParam<size_t> {};

TEST_P(MemoryCap, HoldsOrFailsCleanly) {
    const Case &c = cases()[GetParam()];
    ASSERT_FALSE(c.data.empty());
    Decoding d = run_decoder(*c.library, c.data, 4096, 65536);
    ASSERT_EQ(d.init, 0);
    ASSERT_EQ(d.breach, "");
    EXPECT_EQ(d.consumed, c.data.size());
    if (c.fits) {
        EXPECT_EQ(d.result, 0);
        EXPECT_TRUE(d.output == c.original);
    } else {
        EXPECT_LT(d.result, 0);
        EXPECT_EQ(d.output.size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Decodings, MemoryCap, testing::Range<size_t>(0, cases().size()),
                         [](const auto &info) { return std::string(cases()[info.param].name); });

} // namespace
