// Byte pull and field reading: values, the end-of-input patterns, and when the body suspends.
#include "support/feeder.h"
#include "zip/little_endian.h"
#include "zip/zip.h"

#include <gtest/gtest.h>

namespace {

// Byte i is first + i modulo 256. The pattern repeats after 256 bytes, so a slip by a multiple of
// 256 would not show in it.
Bytes iota_bytes(size_t n, uint8_t first = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// The bodies below are lambdas without captures, turned into plain function pointers by the
// leading plus. They take their parameters from file-scope variables like these and leave their
// results there, so a test sets or clears them before it feeds.
std::vector<int32_t> pulls;
uint32_t field_value;
uint8_t field_bytes[4];

// The first pull finds nothing and suspends, and the empty answer marks the end. The two later
// pulls return -1 from that mark without asking again, hence three results for one suspension.
TEST(GetByte, EmptyInputSuspendsOnceThenEndsForGood) {
    pulls.clear();
    FeedResult r = feed(
        +[](StreamContext *c) {
            for (int i = 0; i < 3; i++)
                pulls.push_back(get_byte(c));
            coro_yield(c, YIELD_DONE);
        },
        {});
    EXPECT_EQ(r.input_yields, 1);
    EXPECT_EQ(pulls, (std::vector<int32_t>{-1, -1, -1}));
}

int32_t pull_after_block;

// One suspension brings the block. The pull after its last byte cannot know yet that the input is
// over, so it suspends a second time and gets -1. The pull after that adds no third.
TEST(GetByte, ExactlyOneBlockCostsOneMoreSuspensionBeforeTheEnd) {
    FeedResult r = feed(
        +[](StreamContext *c) {
            for (size_t i = 0; i < IN_BUF_SIZE; i++)
                get_byte(c);
            pull_after_block = get_byte(c);
            get_byte(c);
            coro_yield(c, YIELD_DONE);
        },
        {Bytes(IN_BUF_SIZE, 0x42)});
    EXPECT_EQ(r.input_yields, 2);
    EXPECT_EQ(pull_after_block, -1);
}

// A look-ahead shows the next bytes without taking them, however the blocks fall: a refill keeps
// the bytes the window still holds in front of the new ones, so every byte is pulled once, in
// order, and the stream position stays true.
size_t taken_first, looked_for, looked_held;
Bytes looked_at, pulled_after;
uint64_t position_at_look;

TEST(LookAhead, ShowsTheNextBytesAcrossBlockEndsAndTakesNone) {
    struct Case {
        size_t stream, taken, n, chunk;
    };
    // In {30, 9, 12, 10} one byte of the first block is left and 12 are wanted, so the look-ahead
    // has to read two more blocks and join bytes 9 to 20. {30, 26, 12, 5} has just 4 bytes left to
    // show, and the last two cases have none.
    const Case cases[] = {
        {30, 0, 4, 1},   {30, 3, 4, 4},   {30, 2, 12, 3},   {30, 9, 12, 10},
        {30, 5, 12, 7},  {30, 29, 4, 30}, {30, 27, 4, 1},   {30, 20, 12, 65536},
        {30, 26, 12, 5}, {30, 30, 4, 1},  {0, 0, 4, 65536},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "stream " << c.stream << ", look for " << c.n
                                        << " after " << c.taken << ", blocks of " << c.chunk);
        taken_first = c.taken;
        looked_for = c.n;
        Bytes stream = iota_bytes(c.stream);
        feed(
            +[](StreamContext *ctx) {
                for (size_t i = 0; i < taken_first; i++)
                    get_byte(ctx);
                looked_held = look_ahead(ctx, looked_for);
                // Copied before the next pull, because a refill may move or overwrite what the
                // window holds.
                looked_at.assign(ctx->in_cur, ctx->in_cur + looked_held);
                position_at_look = stream_position(ctx);
                pulled_after.clear();
                for (int32_t b; (b = get_byte(ctx)) != -1;)
                    pulled_after.push_back(static_cast<uint8_t>(b));
                coro_yield(ctx, YIELD_DONE);
            },
            chunked(stream, c.chunk));
        // Fewer bytes than asked for are held when the end is near: min(12, 30 - 26) = 4. The
        // subtraction is unsigned, so a case must not take more than its stream has.
        size_t held = std::min(c.n, c.stream - c.taken);
        EXPECT_EQ(looked_held, held);
        EXPECT_EQ(looked_at, Bytes(stream.begin() + c.taken, stream.begin() + c.taken + held));
        EXPECT_EQ(position_at_look, c.taken);
        // The pulls start at the byte after those taken, not after those looked at.
        EXPECT_EQ(pulled_after, Bytes(stream.begin() + c.taken, stream.end()));
    }
}

// A go-back points the window at the byte at its offset, however the blocks fall, and the pulls
// then take every byte from there to the end once: from a file read again, from the window, or
// from a pipe's replay and then the pipe where it stopped. Bytes no longer held are refused,
// one byte too old as much as many, and nothing moves.
struct GoBackStep {
    // A step takes, then looks, then goes back. back_to is an offset from the start of the stream,
    // not a distance, and held is the answer expected from go_back_to.
    size_t take; // bytes taken first (up to the end)
    size_t look; // then looked at without taking them
    uint64_t back_to;
    bool held;
};

struct GoBackCase {
    const char *what;
    FeedInput input;
    std::vector<size_t> chunks; // each a run of its own, reading chunks of that size
    size_t size;
    std::vector<GoBackStep> steps;
};

// A xorshift generator with a fixed seed, so runs repeat exactly. The seed must not be 0, which
// the shifts would leave at 0 forever. Unlike iota_bytes it has no period of 256, so a window that
// is off by whole blocks shows up.
Bytes pseudo_random(size_t n) {
    Bytes b(n);
    uint32_t x = 2463534242u;
    for (auto &byte : b) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        byte = static_cast<uint8_t>(x);
    }
    return b;
}

// Points into the case being run and must be set before the body starts. The three vectors grow by
// one entry per step and are cleared for each run.
const std::vector<GoBackStep> *go_back_steps;
std::vector<bool> went_back_seen;
std::vector<uint64_t> position_after_go_back, oldest_held_seen;

// Plays the steps in one stream, so a step starts where the one before left the position, also
// after a refusal. The results are noted straight after each go-back, since the next step changes
// them, and the rest of the stream is drained once at the end.
void body_goes_back(StreamContext *ctx) {
    for (size_t i = 0; i < go_back_steps->size(); i++) {
        skip_bytes(ctx, (*go_back_steps)[i].take);
        look_ahead(ctx, (*go_back_steps)[i].look);
        went_back_seen.push_back(go_back_to(ctx, (*go_back_steps)[i].back_to));
        position_after_go_back.push_back(stream_position(ctx));
        oldest_held_seen.push_back(ctx->oldest_held);
    }
    pulled_after.clear();
    for (int32_t b; (b = get_byte(ctx)) != -1;)
        pulled_after.push_back(static_cast<uint8_t>(b));
    coro_yield(ctx, YIELD_DONE);
}

TEST(GoBack, TheWindowStartsAtTheOffsetAndTheRestFollowsOnce) {
    const FeedInput file = {true, 0};
    const FeedInput pipe_ring_30 = {false, 30};
    const FeedInput pipe_ring_100000 = {false, 100000};
    const FeedInput pipe_no_ring = {false, 0};
    // Block sizes from a single byte up to a full buffer, so the same step falls inside one block
    // in one run and across many in another.
    const std::vector<size_t> any = {1, 7, 10, IN_BUF_SIZE};
    // For a pipe read in tens with a ring of 30, taking 57 bytes means 60 have been read, so 30 is
    // the oldest held and 29 is refused. A look-ahead of 12 from 58 reads on to 70 and moves the
    // oldest to 40. Without a ring the window alone counts: after 15 bytes it starts at 10, and
    // after a look from 18 it starts at 18, because the refill keeps just the unread bytes.
    const GoBackCase cases[] = {
        {"by 0", file, any, 100, {{5, 0, 5, true}}},
        {"by 1", file, any, 100, {{7, 0, 6, true}}},
        {"by a few bytes", file, any, 100, {{9, 0, 4, true}}},
        {"across a block edge", file, any, 100, {{23, 0, 17, true}}},
        {"across several", file, any, 100, {{57, 0, 12, true}}},
        {"from past the end to the start", file, any, 100, {{200, 0, 0, true}}},
        {"by 0 at the end", file, any, 100, {{100, 0, 100, true}}},
        {"after a look-ahead across a block edge", file, any, 100, {{18, 12, 3, true}}},
        {"again and again",
         file,
         any,
         100,
         {{40, 0, 30, true}, {20, 0, 5, true}, {95, 0, 99, true}}},
        {"forward again, as far as was read",
         file,
         {IN_BUF_SIZE},
         100,
         {{50, 0, 10, true}, {0, 0, 90, true}}},
        {"forward, past what was read", file, {10}, 100, {{5, 0, 60, false}}},
        {"over whole blocks", file, {IN_BUF_SIZE}, 200000, {{150000, 0, 1000, true}}},

        {"within the window", pipe_ring_30, {10}, 100, {{15, 0, 11, true}}},
        {"to the start", pipe_ring_30, {10}, 100, {{25, 0, 0, true}}},
        {"to the ring's oldest byte", pipe_ring_30, {10}, 100, {{57, 0, 30, true}}},
        {"older than the ring", pipe_ring_30, {10}, 100, {{57, 0, 29, false}}},
        {"around the ring's end", pipe_ring_30, {10}, 100, {{65, 0, 45, true}}},
        {"from past the end", pipe_ring_30, {10}, 100, {{200, 0, 70, true}}},
        {"from the end, too far", pipe_ring_30, {10}, 100, {{100, 0, 69, false}}},
        {"again inside a replay", pipe_ring_30, {10}, 100, {{57, 0, 35, true}, {5, 0, 30, true}}},
        {"after a look-ahead across a block edge", pipe_ring_30, {10}, 100, {{58, 12, 40, true}}},
        {"past what a look-ahead's read let go", pipe_ring_30, {10}, 100, {{58, 12, 39, false}}},
        {"a ring smaller than a read", pipe_ring_30, {IN_BUF_SIZE}, 100, {{100, 0, 50, true}}},
        {"forward", pipe_ring_30, {10}, 100, {{5, 0, 6, false}}},
        {"over whole blocks",
         pipe_ring_100000,
         {IN_BUF_SIZE},
         200000,
         {{150000, 0, 3 * IN_BUF_SIZE - 100000, true}}},
        {"over whole blocks, too far",
         pipe_ring_100000,
         {IN_BUF_SIZE},
         200000,
         {{150000, 0, 3 * IN_BUF_SIZE - 100001, false}}},

        {"to the window's start", pipe_no_ring, {10}, 100, {{15, 0, 10, true}}},
        {"before the window", pipe_no_ring, {10}, 100, {{15, 0, 9, false}}},
        {"before a look-ahead's window", pipe_no_ring, {10}, 100, {{18, 12, 17, false}}},
    };
    for (const GoBackCase &tc : cases) {
        const Bytes data = pseudo_random(tc.size);
        for (size_t chunk : tc.chunks) {
            SCOPED_TRACE(testing::Message()
                         << (tc.input.seekable ? "file" : "pipe") << " (ring " << tc.input.ring_size
                         << "), " << tc.what << ", chunks of " << chunk);
            go_back_steps = &tc.steps;
            went_back_seen.clear();
            position_after_go_back.clear();
            oldest_held_seen.clear();
            auto chunk_size = [chunk](size_t) { return chunk; };
            // Both callbacks below refer to this one source, so reads after a seek go on from the
            // place it set.
            DataInChunks<decltype(chunk_size)> source = {data.data(), data.size(), chunk_size};
            feed_from(
                body_goes_back, [&](size_t i, uint8_t *bytes) { return source(i, bytes); },
                [&](uint64_t offset) { return source.seek_to(offset); }, tc.input);
            // Stops here on a mismatch, because the loop below indexes the noted results by step.
            ASSERT_EQ(went_back_seen.size(), tc.steps.size());
            uint64_t position = 0;
            for (size_t i = 0; i < tc.steps.size(); i++) {
                const GoBackStep &step = tc.steps[i];
                // Follows the position independently of the code under test: taking stops at the
                // end of the data, and looking moves nothing.
                position = std::min<uint64_t>(position + step.take, tc.size);
                // Has to be worked out before the next line may change the position.
                const bool forward = step.back_to > position;
                if (step.held) position = step.back_to;
                EXPECT_EQ(went_back_seen[i], step.held) << "step " << i;
                EXPECT_EQ(position_after_go_back[i], position) << "step " << i;
                // A refused step backwards must ask for exactly one byte too old, so that the
                // oldest held offset is back_to + 1. New refused cases have to keep to that. A
                // refused step forwards says nothing about the oldest byte and is left out.
                if (!step.held && !forward) {
                    EXPECT_EQ(oldest_held_seen[i], step.back_to + 1) << "step " << i;
                }
            }
            EXPECT_EQ(pulled_after,
                      Bytes(data.begin() + static_cast<ptrdiff_t>(position), data.end()));
        }
    }
}

struct FieldCase {
    size_t bytes_left;
    uint32_t u16;
    uint32_t u32;
};

TEST(Fields, CutShortFieldsHaveEveryHigherBitSet) {
    // A byte that never arrived reads as 0xFF: with one byte left the 16-bit field is 0xFF11 and
    // the 32-bit one 0xFFFFFF11. With three left the short field is whole, and the long one lacks
    // its top byte.
    const FieldCase cases[] = {
        {0, 0xFFFF, 0xFFFFFFFF}, {1, 0xFF11, 0xFFFFFF11}, {2, 0x2211, 0xFFFF2211},
        {3, 0x2211, 0xFF332211}, {4, 0x2211, 0x44332211},
    };
    const Bytes all = {0x11, 0x22, 0x33, 0x44};
    for (const FieldCase &fc : cases) {
        Bytes input(all.begin(), all.begin() + fc.bytes_left);
        feed(
            +[](StreamContext *c) {
                get_bytes(c, field_bytes, 2);
                field_value = u16_at(field_bytes, 0);
                coro_yield(c, YIELD_DONE);
            },
            {input});
        EXPECT_EQ(field_value, fc.u16) << fc.bytes_left << " bytes left";
        // A new run over the same input, so the 32-bit read starts at the first byte again and not
        // behind the two already read.
        feed(
            +[](StreamContext *c) {
                get_bytes(c, field_bytes, 4);
                field_value = u32_at(field_bytes, 0);
                coro_yield(c, YIELD_DONE);
            },
            {input});
        EXPECT_EQ(field_value, fc.u32) << fc.bytes_left << " bytes left";
    }
}

TEST(Fields, AFieldStraddlingTwoChunksReadsAsContiguous) {
    for (size_t split = 1; split < 4; split++) {
        Bytes head = {0x78, 0x56, 0x34, 0x12};
        // Taken from head before the resize below cuts those bytes off.
        Bytes tail(head.begin() + split, head.end());
        head.resize(split);
        FeedResult r = feed(
            +[](StreamContext *c) {
                get_bytes(c, field_bytes, 4);
                field_value = u32_at(field_bytes, 0);
                coro_yield(c, YIELD_DONE);
            },
            {head, tail});
        EXPECT_EQ(field_value, 0x12345678u) << "split after " << split;
        // One suspension for each chunk. The field is complete with the last byte of the second,
        // so the end of the input is never asked for.
        EXPECT_EQ(r.input_yields, 2);
    }
}

uint32_t skip_count;

TEST(SkipBytes, ZeroPullsNothingAndNeverSuspends) {
    skip_count = 0;
    FeedResult r = feed(
        +[](StreamContext *c) {
            skip_bytes(c, skip_count);
            coro_yield(c, YIELD_DONE);
        },
        {Bytes{1, 2, 3}});
    // Not even the first block is requested, although input is waiting.
    EXPECT_EQ(r.input_yields, 0);
}

TEST(SkipBytes, SkipsAcrossChunksToTheExactByte) {
    skip_count = 70000;
    pulls.clear();
    feed(
        +[](StreamContext *c) {
            skip_bytes(c, skip_count);
            pulls.push_back(get_byte(c));
            coro_yield(c, YIELD_DONE);
        },
        chunked(iota_bytes(140000), 1000));
    // The next byte is the one at index 70000, whose value is 70001 modulo 256, that is 113. The
    // count is above 65535, so a skip cut to 16 bits would land elsewhere.
    EXPECT_EQ(pulls, std::vector<int32_t>{static_cast<uint8_t>(1 + 70000)});
}

TEST(SkipBytes, PastTheEndConsumesTheRestThenCompletesAtOnce) {
    // Both counts go beyond the 100000 bytes there are. The larger one is the highest 32-bit
    // value, which must neither overflow nor keep the loop running after the end. The second skip
    // and the pull add no suspension.
    for (uint32_t n : {200000u, 0xFFFFFFFFu}) {
        skip_count = n;
        pulls.clear();
        FeedResult r = feed(
            +[](StreamContext *c) {
                skip_bytes(c, skip_count);
                skip_bytes(c, skip_count);
                pulls.push_back(get_byte(c));
                coro_yield(c, YIELD_DONE);
            },
            chunked(iota_bytes(100000)));
        EXPECT_EQ(r.input_yields, 3) << n; // two chunks, then the empty read
        EXPECT_EQ(pulls, std::vector<int32_t>{-1});
    }
}

uint8_t loose_buffer[FIELD_BUF_SIZE];
uint16_t field_length;

void body_field_into_loose_buffer(StreamContext *c) {
    get_field_bytes(c, loose_buffer, field_length);
    coro_yield(c, YIELD_DONE);
}

struct FieldBytesCase {
    uint16_t n;
    size_t bytes_left;
};

TEST(GetFieldBytes, HoldsTheFieldThenFillerThenZeros) {
    // With n = 5 and 2 bytes left the buffer must hold 1, 2, three bytes of 0xFF and then zeros up
    // to its end. The cases of 65535 do the same for the longest length a 16-bit field can
    // declare.
    const FieldBytesCase cases[] = {{0, 10}, {5, 10}, {5, 2}, {5, 0}, {65535, 65535}, {65535, 3}};
    for (const FieldBytesCase &fc : cases) {
        // A pattern that is neither filler nor zero, so a stretch left unwritten fails the check.
        std::memset(loose_buffer, 0xAB, sizeof loose_buffer);
        field_length = fc.n;
        feed(body_field_into_loose_buffer, chunked(iota_bytes(fc.bytes_left), 1000));
        size_t arrived = std::min<size_t>(fc.n, fc.bytes_left);
        bool ok = true;
        for (size_t i = 0; i < FIELD_BUF_SIZE; i++) {
            uint8_t want = i < arrived ? static_cast<uint8_t>(1 + i) : i < fc.n ? 0xFF : 0;
            // Gathered into one flag so that a wrong buffer reports once per case and not once per
            // byte.
            ok &= loose_buffer[i] == want;
        }
        EXPECT_TRUE(ok) << "n=" << fc.n << " left=" << fc.bytes_left;
    }
}

TEST(GetFieldBytes, ARecordSlotKeepsNoByteOfALongerEarlierField) {
    // The record inside the context that feed runs the bodies on. It outlives a single feed, so
    // the second body writes into the slot the first one filled.
    LocalFileHeader &rec = test_context.record.local;
    field_length = 60000;
    feed(
        +[](StreamContext *c) {
            get_field_bytes(c, c->record.local.name, field_length);
            coro_yield(c, YIELD_DONE);
        },
        chunked(Bytes(60000, 0x5A)));
    // Makes sure the long field really reached its last byte. Otherwise the check for leftovers
    // below would prove nothing.
    EXPECT_EQ(rec.name[59999], 0x5A);
    field_length = 3;
    feed(
        +[](StreamContext *c) {
            get_field_bytes(c, c->record.local.name, field_length);
            coro_yield(c, YIELD_DONE);
        },
        {Bytes{7, 8, 9}});
    Bytes expected(FIELD_BUF_SIZE, 0);
    expected[0] = 7, expected[1] = 8, expected[2] = 9;
    EXPECT_EQ(Bytes(rec.name, rec.name + FIELD_BUF_SIZE), expected);
}

} // namespace
