// The walk over an extra field's blocks: where the run ends, and which block a search finds.
#include "support/zip_builder.h"
#include "zip/zip.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the stepping through an extra field's blocks and the search for one block by tag and
// least size, on fields built in memory. walk calls next_extra_block from offset 0 until it
// returns false and notes each block as a Seen, which the first test compares with a list. The
// second test puts its questions to find_extra_block over one field of four blocks.
struct Seen {
    uint16_t tag, size;
    size_t offset; // of the data, in the field
    bool operator==(const Seen &) const = default;
};

std::vector<Seen> walk(const Bytes &field) {
    std::vector<Seen> seen;
    ExtraBlock block;
    for (size_t at = 0; next_extra_block(field.data(), field.size(), &at, &block);)
        seen.push_back({block.tag, block.size, static_cast<size_t>(block.data - field.data())});
    return seen;
}

// A block's four-byte head alone, so that a test can state a size the field does not hold.
Bytes head_only(uint16_t tag, uint16_t size) {
    Bytes b;
    put16(b, tag);
    put16(b, size);
    return b;
}

TEST(ExtraField, TheRunEndsAtTheFieldsEndOrAtABlockThatRunsPastIt) {
    const Bytes A = extra_block(0x5455, {1, 2, 3, 4, 5});
    const Bytes EMPTY = extra_block(0x7075, {});
    struct Case {
        const char *what;
        Bytes field;
        std::vector<Seen> blocks;
    };
    // A is a 4-byte head and 5 bytes of data, so its data begins at 4, or at 8 when the 4 bytes of
    // EMPTY stand in front.
    const Case cases[] = {
        {"no field", {}, {}},
        {"one block", A, {{0x5455, 5, 4}}},
        {"a block of no data, then another", cat({EMPTY, A}), {{0x7075, 0, 4}, {0x5455, 5, 8}}},
        {"three bytes after the last block are none", cat({A, {1, 0, 8}}), {{0x5455, 5, 4}}},
        {"a block one byte past the end ends the run",
         cat({A, head_only(1, 2), {0}}),
         {{0x5455, 5, 4}}},
        {"a block of 0xFFFF bytes in a short field", cat({head_only(1, 0xFFFF), A}), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(walk(c.field), c.blocks);
    }
}

TEST(ExtraField, TheSearchTakesTheFirstBlockOfTheTagThatIsLargeEnough) {
    const Bytes field = cat({extra_block(1, {1, 2, 3, 4}), extra_block(0x5455, Bytes(8, 0)),
                             extra_block(1, Bytes(8, 7)), extra_block(1, Bytes(16, 9))});
    struct Case {
        uint16_t tag;
        size_t min_size;
        size_t offset; // 0: none found
    };
    // The blocks begin at 0, 8, 20 and 32, their data 4 bytes later. For tag 1, a least size of 5
    // passes over the 4-byte block and finds 24; 9 passes over the 8-byte one too and finds 36.
    const Case cases[] = {
        {1, 0, 4}, {1, 5, 24}, {1, 9, 36}, {1, 17, 0}, {0x5455, 8, 12}, {0x7075, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.tag << " of " << c.min_size);
        const ExtraBlock b = find_extra_block(field.data(), field.size(), c.tag, c.min_size);
        // Data lies behind a 4-byte head, so a block that is found cannot have offset 0.
        EXPECT_EQ(b.data ? static_cast<size_t>(b.data - field.data()) : 0, c.offset);
        if (b.data) {
            EXPECT_EQ(b.tag, c.tag);
        }
    }
}

} // namespace
