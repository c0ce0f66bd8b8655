// Where an entry's data ends after its local header: cSize, or the ZIP64 block's compressed
// size when cSize is 0xFFFFFFFF, or unknown (0, scanned) when the sizes follow the data; then
// the entry is streamed.
#include "support/feeder.h"
#include "support/zip_builder.h"
#include "zip/zip.h"

#include <gtest/gtest.h>

namespace {

// Runs one header through the real parser and returns what entry_data makes of it. The parsed
// record also stays in test_context, where the caller can read it until the next header is fed.
EntryData data_after(const LocalHeaderBuilder &header) {
    Bytes stream = header.bytes();
    // The unary plus turns the captureless lambda into a plain function pointer. It can therefore
    // capture nothing and reaches the record only through its context argument.
    feed(
        +[](StreamContext *c) {
            // The four bytes of the local header's signature are consumed first, because
            // read_local_header starts at the field after them.
            for (int i = 0; i < 4; i++)
                get_byte(c);
            read_local_header(&c->record.local, c);
            coro_yield(c, YIELD_DONE);
        },
        {stream});
    return entry_data(&test_context.record.local);
}

constexpr uint32_t FF = 0xFFFFFFFF;
// Needs more than 32 bits, so a length cut to 32 bits would come out as 0x23456789 and fail the
// comparison.
constexpr uint64_t BIG = 0x123456789;

TEST(EntryData, LengthFromCSizeTheZip64BlockOrTheScan) {
    const Bytes timestamp = extra_block(0x5455, {1, 2, 3, 4, 5});
    // A length of 0 is ambiguous by itself: with streamed set it means unknown, without it the
    // entry is empty. zip64 tells whether a usable block was found, even where a plain cSize still
    // gives the length.
    struct Case {
        const char *what;
        LocalHeaderBuilder header;
        uint64_t length;
        bool zip64;
        bool streamed = false;
    };
    // A ZIP64 block holds only the sizes that are 0xFFFFFFFF in the header, uSize before cSize. So
    // {BIG + 1, BIG} gives BIG, and a lone value is cSize when uSize is 3 but uSize when both are
    // marked. In the last row the first block takes 4 + 9 = 13 bytes of a field declared as 10, so
    // the ZIP64 block behind it is not reached.
    const Case cases[] = {
        {"a plain size", local_header().csize(1000), 1000, false},
        {"a plain size beside a ZIP64 block", local_header().csize(7).extra(zip64_block({9, 9})), 7,
         true},
        {"0xFFFFFFFF and both sizes in the block",
         local_header().csize(FF).usize(FF).extra(zip64_block({BIG + 1, BIG})), BIG, true},
        {"the block's size 0: streamed",
         local_header().csize(FF).usize(FF).flags(8).extra(zip64_block({0, 0})), 0, true, true},
        {"cSize 0, sizes after the data: streamed", local_header().csize(0).flags(8), 0, false,
         true},
        {"cSize 0, sizes in the header", local_header().csize(0), 0, false},
        {"sizes after the data and a real cSize", local_header().csize(9).flags(8), 9, false},
        {"the block after another one",
         local_header().csize(FF).usize(FF).extra(cat({timestamp, zip64_block({1, BIG})})), BIG,
         true},
        {"a short block with cSize only",
         local_header().csize(FF).usize(3).extra(zip64_block({BIG})), BIG, true},
        {"a short block with uSize only, sizes after the data",
         local_header().csize(FF).usize(FF).flags(8).extra(zip64_block({BIG})), 0, true, true},
        {"a short block with uSize only",
         local_header().csize(FF).usize(FF).extra(zip64_block({BIG})), FF, true},
        {"no block, sizes after the data", local_header().csize(FF).flags(8), 0, false, true},
        {"no block: 0xFFFFFFFF may be a real size", local_header().csize(FF), FF, false},
        {"a block under 8 bytes is none",
         local_header().csize(FF).flags(8).extra(extra_block(1, {1, 2, 3, 4})), 0, false, true},
        {"a block under 8 bytes is passed over for the next",
         local_header().csize(FF).usize(FF).flags(8).extra(
             cat({extra_block(1, {1, 2, 3, 4}), zip64_block({1, BIG})})),
         BIG, true},
        {"a block without cSize is passed over for one with both",
         local_header().csize(FF).usize(FF).extra(cat({zip64_block({1}), zip64_block({1, BIG})})),
         BIG, true},
        {"cSize only: the first block of one value is enough",
         local_header().csize(FF).usize(3).extra(cat({zip64_block({BIG}), zip64_block({1, 2})})),
         BIG, true},
        {"no size in the block: a short one is passed over",
         local_header().csize(7).extra(cat({extra_block(1, {1, 2}), zip64_block({9})})), 7, true},
        {"a block running past the field ends the run",
         local_header()
             .csize(FF)
             .extra(cat({extra_block(0x5455, Bytes(9, 0)), zip64_block({1, BIG})}))
             .l_extra(10),
         FF, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EntryData d = data_after(c.header);
        EXPECT_EQ(d.length, c.length);
        EXPECT_EQ(d.zip64, c.zip64);
        // Reads the record data_after has just left in test_context, so no other header may be fed
        // in between.
        EXPECT_EQ(is_streamed(&test_context.record.local, &d), c.streamed);
    }
}

} // namespace
