// The memory cap, on copies of both libraries built with a 4 MiB cap: a decoding that fits
// runs as usual, and one that needs more fails like damaged data, with nothing written.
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

Case mp(const char *name, const char *preset, bool fits) {
    Bytes original = text(100000);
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

INSTANTIATE_TEST_SUITE_P(Decodings, MemoryCap, testing::Range<size_t>(0, 4),
                         [](const auto &info) { return std::string(cases()[info.param].name); });

} // namespace
