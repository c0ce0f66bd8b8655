// The decoder pump: what it offers the library, how it moves the windows, when it yields, and
// how it cuts off a library that breaks the contract.
#include "decode/decode.h"
#include "decode/doubles/double_decoder.h"
#include "support/feeder.h"
#include "support/reference_crc32.h"
#include "support/zip_builder.h"
#include "zip/zip.h"

#include <gtest/gtest.h>

namespace {

using enum DecodeOutcome;

DoubleDecoder decoder("test");

const DecoderLibrary double_library = {
    [] { return decoder.init(); },
    [](const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
        return decoder.decompress(in, in_count, out, out_count);
    },
    [] { return decoder.quit(); },
    nullptr,
};

EntryBudget budget;
uint64_t out_limit;
DecodeOutcome outcome;
DecodeResult result;
bool started;
int32_t byte_after;

void body_decodes_one_entry(StreamContext *c) {
    result = decode_entry(c, &double_library, budget, out_limit);
    outcome = result.outcome;
    started = outcome != DecodeOutcome::Refused;
    byte_after = get_byte(c);
    coro_yield(c, YIELD_DONE);
}

// Entry bytes 0, 1, 2, ... (mod 251), then the marker byte 0xEE and more.
Bytes stream_with_entry(size_t entry_size, size_t trailing = 16) {
    Bytes b(entry_size + trailing, 0xEE);
    for (size_t i = 0; i < entry_size; i++)
        b[i] = static_cast<uint8_t>(i % 251);
    return b;
}

FeedResult decode(const char *config, EntryBudget entry_budget, const std::vector<Bytes> &chunks,
                  uint64_t limit = NO_OUTPUT_LIMIT) {
    decoder = DoubleDecoder("test", parse_double_config(config));
    budget = entry_budget;
    out_limit = limit;
    return feed(body_decodes_one_entry, chunks);
}
FeedResult decode(const char *config, uint64_t entry_budget, const std::vector<Bytes> &chunks,
                  uint64_t limit = NO_OUTPUT_LIMIT) {
    return decode(config, budget_of_length(entry_budget), chunks, limit);
}

// The bytes the library reported consumed over the whole decoding.
uint64_t consumed_by_library() {
    uint64_t consumed = 0;
    for (const DoubleCall &call : decoder.calls)
        if (call.result == 1) consumed += static_cast<uint64_t>(call.in_count);
    return consumed;
}

struct FlowCase {
    const char *config;
    size_t entry;
    size_t chunk;
};

TEST(DecodeEntry, OffersExactlyTheEntryThenNothingAndGoesOnAfterIt) {
    const FlowCase cases[] = {
        {"", 10, 65536},         {"", 0, 65536},       {"take=1000,give=777", 100000, 65536},
        {"take=7", 70000, 3000}, {"give=1", 300, 100}, {"noisy", 150000, 40000},
    };
    for (const FlowCase &fc : cases) {
        Bytes data = stream_with_entry(fc.entry);
        FeedResult r = decode(fc.config, fc.entry, chunked(data, fc.chunk));
        SCOPED_TRACE(testing::Message() << fc.config << " entry=" << fc.entry);
        EXPECT_TRUE(started);
        EXPECT_EQ(r.output, Bytes(data.begin(), data.begin() + fc.entry));
        EXPECT_EQ(byte_after, 0xEE);
        EXPECT_EQ(decoder.inits, 1);
        EXPECT_EQ(decoder.quits, 1);
        uint64_t consumed = 0;
        for (const DoubleCall &call : decoder.calls) {
            EXPECT_LE(consumed + static_cast<uint64_t>(call.in_offered), fc.entry);
            if (consumed == fc.entry) {
                EXPECT_EQ(call.in_offered, 0);
            }
            if (call.result == 1) consumed += static_cast<uint64_t>(call.in_count);
        }
        EXPECT_EQ(consumed, fc.entry);
        EXPECT_EQ(decoder.calls.back().result, 0);
    }
}

TEST(DecodeEntry, EntryEndingAtAChunkEndYieldsForInputBeforeTheLastCall) {
    Bytes entry = stream_with_entry(65536, 0);
    FeedResult r = decode("", 65536, {entry, Bytes{0xEE, 0xEF}});
    EXPECT_EQ(r.input_yields, 2);
    EXPECT_EQ(decoder.calls.back().in_offered, 0);
    EXPECT_EQ(byte_after, 0xEE);
    EXPECT_EQ(r.output, entry);
}

TEST(DecodeEntry, InputEndingInsideTheEntryOffersZeroAndEnds) {
    Bytes data = stream_with_entry(300, 0);
    FeedResult r = decode("take=64", 1000, {data});
    EXPECT_TRUE(started);
    EXPECT_EQ(r.output, data);
    EXPECT_EQ(decoder.calls.back().in_offered, 0);
    EXPECT_EQ(byte_after, -1);
    EXPECT_EQ(decoder.quits, 1);
}

TEST(DecodeEntry, AFullOutputWindowIsFlushedBeforeTheNextCall) {
    Bytes data = stream_with_entry(200000);
    FeedResult r = decode("", 200000, chunked(data));
    EXPECT_EQ(r.output_yields, 3);
    EXPECT_EQ(r.output, Bytes(data.begin(), data.begin() + 200000));
    int full_window_offers = 0;
    for (const DoubleCall &call : decoder.calls)
        full_window_offers += call.out_offered == 65536;
    EXPECT_GE(full_window_offers, 4);
}

TEST(DecodeEntry, ABudgetOver4GiBOffersWholeWindows) {
    Bytes data = stream_with_entry(100000, 0);
    decode("", (uint64_t{1} << 32) + 5, chunked(data));
    std::vector<int32_t> consumed_per_call;
    for (const DoubleCall &call : decoder.calls)
        if (call.result == 1) consumed_per_call.push_back(call.in_offered);
    EXPECT_EQ(consumed_per_call, (std::vector<int32_t>{65536, 34464}));
    EXPECT_EQ(decoder.calls.back().in_offered, 0);
}

TEST(DecodeEntry, RefusedInitConsumesAndWritesNothing) {
    Bytes data = stream_with_entry(50);
    FeedResult r = decode("refuse", 50, {data});
    EXPECT_EQ(outcome, DecodeOutcome::Refused);
    EXPECT_TRUE(decoder.calls.empty());
    EXPECT_EQ(decoder.quits, 0);
    EXPECT_TRUE(r.output.empty());
    EXPECT_EQ(byte_after, 0);
}

struct EndCase {
    const char *config;
    DecodeOutcome outcome;
    int32_t byte_after;
    size_t output;
};

TEST(DecodeEntry, EndsAndBreachesStopTheDecodingWithoutMovingPastTheOffer) {
    const EndCase cases[] = {
        {"stop=10", Decoded, 10, 10},                     // the rest is left for the scan
        {"stop=10,end=-5", Failed, 10, 10},               // a negative end fails the entry
        {"breach=overcount", Failed, 0, 0},               // count above the offer: nothing moves
        {"breach=negative", Failed, 0, 0},                // negative count: nothing moves
        {"take=5,breach=input_at_end", Failed, 0xEE, 45}, // wants input when none will come
        {"breach=idle", Failed, 0, 0},                    // never progresses
    };
    for (const EndCase &ec : cases) {
        Bytes data = stream_with_entry(50);
        FeedResult r = decode(ec.config, 50, {data});
        SCOPED_TRACE(ec.config);
        EXPECT_EQ(outcome, ec.outcome);
        EXPECT_EQ(decoder.quits, 1);
        EXPECT_EQ(byte_after, ec.byte_after);
        EXPECT_EQ(r.output, Bytes(data.begin(), data.begin() + ec.output));
    }
    EXPECT_EQ(decoder.calls.size(), static_cast<size_t>(DECODER_MAX_IDLE_CALLS));
}

// A streamed entry's data ends where the scan would find a record signature, or at the end of
// the input: the library is offered every byte before it and none of it, wherever the blocks end.
const EntryBudget TO_NEXT_RECORD = budget_to_next_record();

struct StreamedCase {
    const char *what;
    const char *config;
    Bytes after_data; // what follows the entry's 300 bytes
    size_t first_block;
    size_t offered; // the bytes the library consumed in all
    int32_t byte_after;
    DecodeOutcome outcome = Decoded;
};

TEST(DecodeEntry, AStreamedEntryIsOfferedTheBytesBeforeTheNextRecordSignature) {
    const Bytes local = {0x50, 0x4B, 3, 4, 0xEE};
    const Bytes descriptor = {0x50, 0x4B, 7, 8, 0xEE};
    std::vector<StreamedCase> cases = {
        {"a descriptor in the same block", "", descriptor, 65536, 300, 0x50},
        {"a local header, in steps of 7", "take=7", local, 65536, 300, 0x50},
        {"a pair that begins no record", "", {0x50, 0x4B, 9, 9, 0x50, 0x4B, 4, 3}, 65536, 308, -1},
        {"the locator is data", "", {0x50, 0x4B, 6, 7}, 65536, 304, -1},
        {"no signature to the end", "", {1, 2, 0x50, 0x4B, 3}, 302, 305, -1},
        {"the end after a lone 0x50", "", {0x50}, 300, 301, -1},
        {"an early end", "stop=10", descriptor, 65536, 10, 10},
        {"a refused Init", "refuse", descriptor, 65536, 0, 0, Refused},
        {"a negative end", "stop=10,end=-1", descriptor, 65536, 10, 10, Failed},
    };
    // The descriptor's signature split at every point across a block end.
    for (size_t cut = 299; cut <= 305; cut++)
        cases.push_back({"descriptor across a block end", "", descriptor, cut, 300, 0x50});
    for (size_t cut = 299; cut <= 305; cut++)
        cases.push_back({"in steps of 1 across a block end", "take=1", local, cut, 300, 0x50});
    for (const StreamedCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << ", first block " << c.first_block);
        Bytes data = cat({stream_with_entry(300, 0), c.after_data});
        std::vector<Bytes> chunks = {
            Bytes(data.begin(), data.begin() + std::min(c.first_block, data.size()))};
        if (c.first_block < data.size())
            chunks.emplace_back(data.begin() + c.first_block, data.end());
        FeedResult r = decode(c.config, TO_NEXT_RECORD, chunks);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(consumed_by_library(), c.offered);
        EXPECT_EQ(r.output, Bytes(data.begin(), data.begin() + c.offered));
        EXPECT_EQ(byte_after, c.byte_after);
        if (c.outcome == Decoded && c.offered == 300) {
            EXPECT_EQ(decoder.calls.back().in_offered, 0);
        }
    }
}

// A stored streamed entry ends at the first signed descriptor whose sizes, in either form, are
// the bytes before it, whatever its CRC-32 (the walk's check judges that), and at one the end of
// input cut while it still could be that; other descriptors and records are its data, wherever
// the blocks end, and data that reaches the end of input is cut.
TEST(DecodeEntry, AStoredStreamedEntryEndsAtTheDescriptorOfItsSize) {
    const Bytes entry = stream_with_entry(300, 0);
    const uint32_t crc = reference_crc32(0, entry.data(), entry.size());
    const Bytes d16 = data_descriptor().crc(crc).csize(300).usize(300).bytes();
    const Bytes d24 = data_descriptor().crc(crc).csize(300).usize(300).sizes64().bytes();
    const Bytes other_crc = data_descriptor().crc(crc ^ 1).csize(300).usize(300).bytes();
    const Bytes other_size = data_descriptor().crc(crc).csize(299).usize(300).bytes();
    const Bytes local = {0x50, 0x4B, 3, 4, 9, 9, 9, 9};
    const auto first = [](const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + n); };
    const Bytes more = {0xEE};
    struct Case {
        const char *what;
        Bytes after;  // what follows the 300 bytes
        size_t data;  // the bytes of the entry
        int32_t next; // the byte the scan takes next: a descriptor's first, or the end
    };
    const Case cases[] = {
        {"a 16-byte descriptor", cat({d16, more}), 300, 0x50},
        {"a 24-byte descriptor", cat({d24, more}), 300, 0x50},
        {"a descriptor of another CRC-32", cat({other_crc, more}), 300, 0x50},
        {"a local header inside the data", local, 308, -1},
        {"a descriptor of another size is data", other_size, 316, -1},
        {"a signature cut by the end of input", {0x50, 0x4B, 7}, 303, -1},
        {"a descriptor cut after its signature", first(d16, 4), 300, 0x50},
        {"a descriptor cut inside its CRC-32", first(d16, 6), 300, 0x50},
        {"a descriptor cut inside its sizes", first(d16, 13), 300, 0x50},
        {"a 24-byte descriptor cut inside its sizes", first(d24, 21), 300, 0x50},
        {"a cut descriptor of another size is data", first(other_size, 9), 309, -1},
    };
    for (const Case &c : cases) {
        const Bytes stream = cat({entry, c.after});
        for (size_t first_block : {size_t{65536}, size_t{298}, size_t{301}, size_t{303}}) {
            SCOPED_TRACE(testing::Message() << c.what << ", first block " << first_block);
            std::vector<Bytes> chunks = {
                Bytes(stream.begin(), stream.begin() + std::min(first_block, stream.size()))};
            if (first_block < stream.size())
                chunks.emplace_back(stream.begin() + first_block, stream.end());
            FeedResult r = decode("", budget_to_closing_descriptor(), chunks);
            EXPECT_EQ(outcome, Decoded);
            EXPECT_EQ(r.output, Bytes(stream.begin(), stream.begin() + c.data));
            EXPECT_EQ(byte_after, c.next);
            // Data that runs to the end of input never met the descriptor that must close it.
            EXPECT_EQ(test_context.in_cut, c.next == -1);
        }
    }
}

TEST(DecodeEntry, AStreamedEntryAcrossManyBlocksIsOfferedWholeWindows) {
    Bytes data = cat({stream_with_entry(200000, 0), {0x50, 0x4B, 1, 2}});
    FeedResult r = decode("", TO_NEXT_RECORD, chunked(data));
    EXPECT_EQ(r.output, Bytes(data.begin(), data.begin() + 200000));
    std::vector<int32_t> consumed_per_call;
    for (const DoubleCall &call : decoder.calls)
        if (call.result == 1) consumed_per_call.push_back(call.in_count);
    EXPECT_EQ(consumed_per_call, (std::vector<int32_t>{65536, 65536, 65536, 3392}));
    EXPECT_EQ(byte_after, 0x50);
}

} // namespace

namespace {

uint32_t crc32_of(const Bytes &bytes) {
    return reference_crc32(0, bytes.data(), bytes.size());
}

TEST(DecodeEntry, WhatReachesTheOutputIsCountedAndChecksummed) {
    const char *configs[] = {"", "give=1", "take=7,give=5", "stop=10", "stop=10,end=-1"};
    for (const char *config : configs) {
        Bytes data = stream_with_entry(150000);
        FeedResult r = decode(config, 150000, chunked(data, 40000));
        SCOPED_TRACE(config);
        EXPECT_EQ(result.count, r.output.size());
        EXPECT_EQ(result.crc32, crc32_of(r.output));
    }
    decode("", 0, {Bytes{}});
    EXPECT_EQ(result.count, 0u);
    EXPECT_EQ(result.crc32, 0u);
}

// Past the output limit nothing more is kept: the call that crossed it keeps only what fits,
// Quit follows at once, and the rest of the budget is skipped, not scanned.
TEST(DecodeEntry, AWritePastTheOutputLimitIsCutThereAndTheRestOfTheEntrySkipped) {
    struct Case {
        const char *config;
        size_t entry;
        uint64_t limit;
        DecodeOutcome outcome;
        size_t output;
    };
    const Case cases[] = {
        {"", 300, 300, Decoded, 300},             // exactly the limit
        {"", 300, 299, Overran, 299},             // one byte past
        {"give=7", 300, 100, Overran, 100},       // the crossing call's excess is dropped
        {"", 300, 0, Overran, 0},                 // a limit of 0
        {"stop=10", 300, 5, Overran, 5},          // an early end is still past the limit
        {"take=9,give=4", 200000, 5, Overran, 5}, // the rest skipped across blocks
        {"stop=10", 300, 20, Decoded, 10},        // under the limit: the check tells later
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.config << " limit=" << c.limit);
        Bytes data = stream_with_entry(c.entry);
        FeedResult r = decode(c.config, c.entry, chunked(data, 50000), c.limit);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(r.output, Bytes(data.begin(), data.begin() + c.output));
        EXPECT_EQ(result.count, c.output);
        EXPECT_EQ(decoder.quits, 1);
        const int32_t scanned_next = c.outcome == Overran || c.output == c.entry ? 0xEE : 10;
        EXPECT_EQ(byte_after, scanned_next);
        if (c.outcome == Overran) {
            EXPECT_GT(decoder.calls.back().out_count, 0);
        }
    }
}

// A sized entry's data that the input ends inside marks the input as cut; an entry that ends
// where its data does, or a streamed one that runs to the end of input, does not.
TEST(DecodeEntry, TheInputEndingInsideASizedEntryMarksItCut) {
    struct Case {
        const char *what;
        EntryBudget budget;
        size_t present;
        const char *config;
        bool cut;
    };
    const Case cases[] = {
        {"300 of 1000 bytes", budget_of_length(1000), 300, "take=64", true},
        {"none of 10 bytes", budget_of_length(10), 0, "", true},
        {"an early end before the input's", budget_of_length(1000), 300, "stop=10", false},
        {"the data ends with the input", budget_of_length(300), 300, "", false},
        {"a streamed entry to the end", budget_to_next_record(), 300, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        decode(c.config, c.budget, {stream_with_entry(c.present, 0)});
        EXPECT_EQ(test_context.in_cut, c.cut);
    }
}

// A window that a look-ahead carried over in front of the next block is longer than a block:
// the offer stays a block.
TEST(DecodeEntry, AStreamedEntryIsNeverOfferedMoreThanABlock) {
    Bytes data = cat({Bytes(65534, 1), {0x50, 0x4B, 9}, Bytes(70000, 2)});
    FeedResult r = decode("", budget_to_next_record(), chunked(data));
    EXPECT_EQ(r.output, data);
    std::vector<int32_t> offers;
    for (const DoubleCall &call : decoder.calls)
        if (call.result == 1) offers.push_back(call.in_offered);
    EXPECT_EQ(offers, (std::vector<int32_t>{65534, 65536, 2, 4465}));
}

} // namespace

namespace {

// A built-in decoder that takes its input six bytes at a time, and none of fewer: the pump
// shows it more bytes across a block end, and offers none where no more of the entry's can be
// shown. A library that does the same is offered the same bytes again, as its contract says,
// until it is stopped for idling.
constexpr int32_t GROUP = 6;
int32_t group_offers_under_a_group;
int32_t group_decompress(const uint8_t *, int32_t *in_count, uint8_t *, int32_t *out_count) {
    *out_count = 0;
    if (*in_count == 0) return 0;
    if (*in_count < GROUP) return group_offers_under_a_group++, *in_count = 0, 1;
    return *in_count = GROUP, 1;
}
const DecoderLibrary group_decoder = {
    [] { return 1; },
    group_decompress,
    [] { return 0; },
    [](const LocalFileHeader *) { return group_offers_under_a_group = 0; },
};
const DecoderLibrary group_library = {
    [] { return group_offers_under_a_group = 0; },
    group_decompress,
    [] { return 0; },
    nullptr,
};
const DecoderLibrary *group_subject;
uint64_t group_left_at;

TEST(DecodeEntry, ALibraryThatTakesNoneOfAShortOfferIsShownMoreOrNone) {
    struct Case {
        const char *what;
        EntryBudget budget;
        size_t first_block;
        uint64_t taken;
    };
    const Case cases[] = {
        {"a block ends inside a group", budget_of_length(12), 3, 12},
        {"a block ends one byte into the second", budget_of_length(12), 7, 12},
        {"the budget ends inside a group", budget_of_length(9), 65536, 6},
        {"the input ends inside a group", budget_of_length(UINT64_MAX), 65536, 18},
        {"a record signature ends it inside a group", budget_to_next_record(), 65536, 18},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes data = cat({Bytes(20, 1), c.budget.kind == EntryBudget::Kind::ToNextRecord
                                                  ? Bytes{0x50, 0x4B, 3, 4}
                                                  : Bytes{}});
        budget = c.budget;
        const auto run = [&](const DecoderLibrary *subject) {
            group_subject = subject;
            feed(
                [](StreamContext *ctx) {
                    outcome = decode_entry(ctx, group_subject, budget, NO_OUTPUT_LIMIT).outcome;
                    group_left_at = stream_position(ctx);
                    coro_yield(ctx, YIELD_DONE);
                },
                {Bytes(data.begin(), data.begin() + std::min(c.first_block, data.size())),
                 Bytes(data.begin() + std::min(c.first_block, data.size()), data.end())});
        };
        run(&group_decoder);
        EXPECT_EQ(outcome, Decoded);
        EXPECT_EQ(group_left_at, c.taken);
        EXPECT_LE(group_offers_under_a_group, 1);
        run(&group_library);
        EXPECT_EQ(outcome, Failed);
        EXPECT_EQ(group_offers_under_a_group, DECODER_MAX_IDLE_CALLS);
    }
}

} // namespace
