// The table of record types, and where a streamed entry's data ends in a window: at the first
// signature of the table, with a window's last bytes held back while they may still begin one.
#include "zip/zip.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(RecordTypes, TheScanRecognisesFiveSignaturesAndNotTheLocator) {
    for (uint32_t s : {0x04034B50u, 0x02014B50u, 0x08074B50u, 0x06054B50u, 0x06064B50u})
        EXPECT_TRUE(is_record_signature(s)) << std::hex << s;
    for (uint32_t s : {0x07064B50u, 0x00004B50u, 0x04034B51u, 0u})
        EXPECT_FALSE(is_record_signature(s)) << std::hex << s;
}

TEST(StreamedDataRun, EndsAtTheFirstRecordSignatureOrHoldsBackAPossibleStart) {
    struct Case {
        const char *what;
        Bytes window;
        bool input_ended;
        size_t length;
        bool record_follows;
    };
    const Case cases[] = {
        {"no signature", {1, 2, 3, 4, 5}, false, 5, false},
        {"a local header", {1, 2, 0x50, 0x4B, 3, 4, 9}, false, 2, true},
        {"a descriptor at the start", {0x50, 0x4B, 7, 8}, false, 0, true},
        {"each of the five", {9, 0x50, 0x4B, 6, 6}, false, 1, true},
        {"the locator is data", {0x50, 0x4B, 6, 7, 1}, false, 5, false},
        {"a pair that begins none", {0x50, 0x4B, 9, 9, 1}, false, 5, false},
        {"overlapping pairs", {0x50, 0x4B, 0x50, 0x4B, 1, 2}, false, 2, true},
        {"a lone 0x50 at the end", {1, 2, 0x50}, false, 2, false},
        {"an open pair at the end", {1, 0x50, 0x4B}, false, 1, false},
        {"three bytes that may begin one", {1, 0x50, 0x4B, 3}, false, 1, false},
        {"three bytes that begin none", {1, 0x50, 0x4B, 9}, false, 4, false},
        {"0x50 after a pair that begins none", {0x50, 0x4B, 9, 0x50}, false, 3, false},
        {"a possible start when the input has ended", {1, 0x50, 0x4B, 3}, true, 4, false},
        {"a whole one when the input has ended", {1, 0x50, 0x4B, 3, 4}, true, 1, true},
        {"an empty window", {}, false, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint8_t *p = c.window.data();
        DataRun run = streamed_data_run(p, p + c.window.size(), c.input_ended);
        EXPECT_EQ(run.length, c.length);
        EXPECT_EQ(run.record_follows, c.record_follows);
    }
}

// The vector search hands over to plain code near the end of a window: a signature anywhere in a
// long window is found at its place.
TEST(StreamedDataRun, FindsASignatureAtEveryPlaceOfALongWindow) {
    for (size_t at = 0; at + 4 <= 100; at++) {
        Bytes window(100, 0x4B);
        window[at] = 0x50, window[at + 1] = 0x4B, window[at + 2] = 3, window[at + 3] = 4;
        DataRun run = streamed_data_run(window.data(), window.data() + window.size(), false);
        EXPECT_EQ(run.length, at);
        EXPECT_TRUE(run.record_follows);
    }
}

} // namespace
