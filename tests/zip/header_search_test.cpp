// The search for a plausible local header in the stream, and the look at a header's bytes without
// taking them: where the search stops, over every way the input may come in blocks, from a file
// and from a pipe's replay.
#include "support/feeder.h"
#include "support/zip_builder.h"
#include "zip/zip.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint64_t NONE = UINT64_MAX;

struct Case {
    const char *what;
    Bytes stream;
    uint64_t from, until;
    uint64_t found;    // the header's offset, or NONE
    uint64_t stops_at; // where the window stands after the search
};

// Bytes with no 0x50 among them, so that no signature begins there by chance.
Bytes junk(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(i * 7 % 80);
    return b;
}

const Bytes GOOD = local_header().method(8).crc(1).csize(4).usize(9).name("a.txt").bytes();
const Bytes BAD = local_header().vers(0).name("a.txt").bytes(); // version needed 0.0
const Bytes CENTRAL = central_header().name("a.txt").bytes();

std::vector<Case> cases() {
    const uint64_t after_junk = 40;
    const Bytes good_after_junk = cat({junk(40), GOOD, junk(30)});
    const uint64_t end = good_after_junk.size();
    return {
        {"after junk", good_after_junk, 0, end, after_junk, after_junk},
        {"from inside the junk", good_after_junk, 13, end, after_junk, after_junk},
        {"beginning one byte before until", good_after_junk, 0, after_junk + 1, after_junk,
         after_junk},
        {"beginning at until: not searched", good_after_junk, 0, after_junk, NONE, after_junk},
        {"until past the end of input", good_after_junk, after_junk + 1, end + 100, NONE, end},
        {"an implausible one passed over", cat({junk(10), BAD, junk(3), GOOD}), 0, 200,
         10 + BAD.size() + 3, 10 + BAD.size() + 3},
        {"an implausible one running past until", cat({junk(10), BAD, GOOD}), 0, 12, NONE, 12},
        {"a central header's signature", cat({junk(10), CENTRAL, junk(10)}), 0, 100, NONE,
         20 + CENTRAL.size()},
        {"a header the end of input cuts in its name",
         cat({junk(10), Bytes(GOOD.begin(), GOOD.end() - 2)}), 0, 100, NONE, 8 + GOOD.size()},
        {"a 0x50 right before the signature", cat({junk(9), text("P"), GOOD}), 0, 100, 10, 10},
        {"a pair that begins no signature", cat({junk(9), text("PK\x05"), GOOD}), 0, 100, 12, 12},
    };
}

uint64_t start, limit, found_at, stood_at;
Bytes looked, taken_after;

void body_searches(StreamContext *ctx) {
    skip_bytes(ctx, start);
    found_at = find_plausible_local_header(ctx, limit) ? stream_position(ctx) : NONE;
    stood_at = stream_position(ctx);
    looked.assign(8, 0);
    looked.resize(peek_bytes(ctx, looked.data(), looked.size()));
    taken_after.clear();
    for (int32_t b; (b = get_byte(ctx)) != -1;)
        taken_after.push_back(static_cast<uint8_t>(b));
    coro_yield(ctx, YIELD_DONE);
}

TEST(HeaderSearch, StopsAtTheFirstPlausibleHeaderOrAtUntil) {
    const FeedInput inputs[] = {{true, 0}, {false, 100}};
    for (const Case &c : cases()) {
        for (const FeedInput &input : inputs) {
            for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}, size_t{64}, IN_BUF_SIZE}) {
                SCOPED_TRACE(testing::Message() << c.what << (input.seekable ? ", file" : ", pipe")
                                                << ", chunks of " << chunk);
                start = c.from;
                limit = c.until;
                auto chunk_size = [chunk](size_t) { return chunk; };
                DataInChunks<decltype(chunk_size)> source = {c.stream.data(), c.stream.size(),
                                                             chunk_size};
                feed_from(
                    body_searches, [&](size_t i, uint8_t *bytes) { return source(i, bytes); },
                    [&](uint64_t offset) { return source.seek_to(offset); }, input);
                EXPECT_EQ(found_at, c.found);
                EXPECT_EQ(stood_at, c.stops_at);
                // Nothing was lost or taken twice: what follows is the stream from there on.
                const Bytes rest(c.stream.begin() + static_cast<ptrdiff_t>(c.stops_at),
                                 c.stream.end());
                EXPECT_EQ(taken_after, rest);
                EXPECT_EQ(looked,
                          Bytes(rest.begin(), rest.begin() + std::min<size_t>(8, rest.size())));
            }
        }
    }
}

} // namespace
