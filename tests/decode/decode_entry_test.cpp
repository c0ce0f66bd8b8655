// The decoder pump: what it offers the library, how it moves the windows, when it yields, and
// how it cuts off a library that breaks the contract.
#include "decode/decode.h"
#include "decode/doubles/double_decoder.h"
#include "support/feeder.h"
#include "zip/zip.h"

#include <gtest/gtest.h>

namespace {

DoubleDecoder decoder("test");

const DecoderLibrary double_library = {
    [] { return decoder.init(); },
    [](const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
        return decoder.decompress(in, in_count, out, out_count);
    },
    [] { return decoder.quit(); },
};

uint32_t budget;
bool started;
int32_t byte_after;

void body_decodes_one_entry(StreamContext *c) {
    started = decode_entry(c, &double_library, budget);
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

FeedResult decode(const char *config, uint32_t entry_budget, const std::vector<Bytes> &chunks) {
    decoder = DoubleDecoder("test", parse_double_config(config));
    budget = entry_budget;
    return feed(body_decodes_one_entry, chunks);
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
        FeedResult r = decode(fc.config, static_cast<uint32_t>(fc.entry), chunked(data, fc.chunk));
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

TEST(DecodeEntry, LargestBudgetOffersWholeWindows) {
    Bytes data = stream_with_entry(100000, 0);
    decode("", 0xFFFFFFFFu, chunked(data));
    std::vector<int32_t> consumed_per_call;
    for (const DoubleCall &call : decoder.calls)
        if (call.result == 1) consumed_per_call.push_back(call.in_offered);
    EXPECT_EQ(consumed_per_call, (std::vector<int32_t>{65536, 34464}));
    EXPECT_EQ(decoder.calls.back().in_offered, 0);
}

TEST(DecodeEntry, RefusedInitConsumesAndWritesNothing) {
    Bytes data = stream_with_entry(50);
    FeedResult r = decode("refuse", 50, {data});
    EXPECT_FALSE(started);
    EXPECT_TRUE(decoder.calls.empty());
    EXPECT_EQ(decoder.quits, 0);
    EXPECT_TRUE(r.output.empty());
    EXPECT_EQ(byte_after, 0);
}

struct EndCase {
    const char *config;
    int32_t byte_after;
    size_t output;
};

TEST(DecodeEntry, EndsAndBreachesStopTheDecodingWithoutMovingPastTheOffer) {
    const EndCase cases[] = {
        {"stop=10", 10, 10},                      // an early end leaves the rest for the scan
        {"stop=10,end=-5", 10, 10},               // a negative end is an end like 0
        {"breach=overcount", 0, 0},               // count above the offer: nothing moves
        {"breach=negative", 0, 0},                // negative count: nothing moves
        {"take=5,breach=input_at_end", 0xEE, 45}, // wants input when none will come
        {"breach=idle", 0, 0},                    // never progresses
    };
    for (const EndCase &ec : cases) {
        Bytes data = stream_with_entry(50);
        FeedResult r = decode(ec.config, 50, {data});
        SCOPED_TRACE(ec.config);
        EXPECT_TRUE(started);
        EXPECT_EQ(decoder.quits, 1);
        EXPECT_EQ(byte_after, ec.byte_after);
        EXPECT_EQ(r.output, Bytes(data.begin(), data.begin() + ec.output));
    }
    EXPECT_EQ(decoder.calls.size(), static_cast<size_t>(DECODER_MAX_IDLE_CALLS));
}

} // namespace
