// The pump over real streams: one read per input yield, one write per flush, none of length 0,
// a write that comes up short ends the run with EXIT_WRITE_FAILED, a failed read ends the input
// and the run with EXIT_READ_FAILED, and an entry not decoded gives EXIT_NOT_DECODED unless one
// of those did. A go-back reads a file again and replays a pipe.
#include "decode/decode.h"
#include "driver/driver.h"
#include "driver/entry_files.h"
#include "support/feeder.h"
#include "zip/zip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

std::FILE *file_with(const Bytes &data) {
    std::FILE *f = std::tmpfile();
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
    std::rewind(f);
    return f;
}

Bytes pseudo_random(size_t n) {
    Bytes b(n);
    uint32_t x = 12345;
    for (auto &byte : b)
        byte = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    return b;
}

std::vector<size_t> windows_seen;
int yields_at_end;

// Takes whole windows and records their sizes, as a decoder would.
void body_takes_windows(StreamContext *c) {
    int yields = 0;
    for (;;) {
        if (c->in_cur < c->in_end) {
            windows_seen.push_back(static_cast<size_t>(c->in_end - c->in_cur));
            c->in_cur = c->in_end;
        } else if (c->in_eof) {
            break;
        } else {
            yields++;
            coro_yield(c, YIELD_NEED_INPUT);
        }
    }
    yields_at_end = yields;
    coro_yield(c, YIELD_DONE);
}

TEST(Pump, ReadsWholeBlocksAndOneEmptyReadAtTheEnd) {
    struct Case {
        size_t size;
        std::vector<size_t> windows;
    };
    const Case cases[] = {
        {0, {}},
        {100, {100}},
        {65536, {65536}},
        {131072, {65536, 65536}},
        {131073, {65536, 65536, 1}},
    };
    for (const Case &tc : cases) {
        windows_seen.clear();
        std::FILE *in = file_with(Bytes(tc.size, 7));
        std::FILE *out = std::tmpfile();
        EXPECT_EQ(pump(&test_context, body_takes_windows, in, out), EXIT_OK);
        EXPECT_EQ(windows_seen, tc.windows) << tc.size << " bytes";
        EXPECT_EQ(yields_at_end, static_cast<int>(tc.windows.size()) + 1) << tc.size << " bytes";
        std::fclose(in);
        std::fclose(out);
    }
}

// Copies its input to the output window, yielding for room when the window is full.
void body_copies(StreamContext *c) {
    for (int32_t b; (b = get_byte(c)) != -1;) {
        if (c->out_cur >= c->out_end) coro_yield(c, YIELD_NEED_OUTPUT);
        *c->out_cur++ = static_cast<uint8_t>(b);
    }
    coro_yield(c, YIELD_DONE);
}

#ifdef __GLIBC__
std::vector<size_t> writes_seen;
bool fail_writes;

ssize_t record_write(void *, const char *, size_t size) {
    if (fail_writes) return static_cast<ssize_t>(size / 2); // a short write
    writes_seen.push_back(size);
    return static_cast<ssize_t>(size);
}

// An unbuffered stream that hands each fwrite to us whole.
std::FILE *recording_stream() {
    cookie_io_functions_t io = {nullptr, record_write, nullptr, nullptr};
    std::FILE *f = fopencookie(nullptr, "w", io);
    std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

TEST(Pump, WritesEachFullWindowOnceAndNeverAnEmptyWrite) {
    struct Case {
        size_t size;
        std::vector<size_t> writes;
    };
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {65536, {65536}},
        {65537, {65536, 1}},
        {200000, {65536, 65536, 65536, 3392}},
    };
    fail_writes = false;
    for (const Case &tc : cases) {
        writes_seen.clear();
        std::FILE *in = file_with(pseudo_random(tc.size));
        std::FILE *out = recording_stream();
        EXPECT_EQ(pump(&test_context, body_copies, in, out), EXIT_OK);
        EXPECT_EQ(writes_seen, tc.writes) << tc.size << " bytes";
        std::fclose(in);
        std::fclose(out);
    }
}

TEST(Pump, AFailedWriteEndsTheRunWithStatus4) {
    fail_writes = true;
    std::FILE *in = file_with(pseudo_random(100000));
    std::FILE *out = recording_stream();
    EXPECT_EQ(pump(&test_context, body_copies, in, out), EXIT_WRITE_FAILED);
    std::fclose(in);
    fail_writes = false;
    std::fclose(out);
}

// A library that fills every window it is offered and never ends, counting its calls.
int library_inits, library_quits;
const DecoderLibrary endless_library = {
    [] { return ++library_inits, 0; },
    [](const uint8_t *, int32_t *, uint8_t *, int32_t *) { return 2; },
    [] { return ++library_quits, 0; },
    nullptr,
};

void body_decodes_endlessly(StreamContext *c) {
    decode_entry(c, &endless_library, budget_of_length(100), NO_OUTPUT_LIMIT);
    coro_yield(c, YIELD_DONE);
}

TEST(Pump, AFailedWriteDuringADecodingEndsItWithOneQuit) {
    library_inits = library_quits = 0;
    fail_writes = true;
    std::FILE *in = file_with(pseudo_random(100));
    std::FILE *out = recording_stream();
    EXPECT_EQ(pump(&test_context, body_decodes_endlessly, in, out), EXIT_WRITE_FAILED);
    EXPECT_EQ(library_inits, 1);
    EXPECT_EQ(library_quits, 1);
    decode_abandon(); // nothing is left in progress to end twice
    EXPECT_EQ(library_quits, 1);
    std::fclose(in);
    fail_writes = false;
    std::fclose(out);
}

// Counts one entry that was not decoded, then takes the input or copies it to the output.
void body_fails_an_entry_then_takes_windows(StreamContext *c) {
    c->entry_not_decoded = true;
    body_takes_windows(c);
}
void body_fails_an_entry_then_copies(StreamContext *c) {
    c->entry_not_decoded = true;
    body_copies(c);
}

TEST(Pump, AnEntryNotDecodedGives7UnlessAWriteFailed) {
    std::FILE *in = file_with(pseudo_random(1000));
    std::FILE *out = std::tmpfile();
    EXPECT_EQ(pump(&test_context, body_fails_an_entry_then_takes_windows, in, out),
              EXIT_NOT_DECODED);
    std::fclose(in);
    std::fclose(out);

    fail_writes = true;
    in = file_with(pseudo_random(100000));
    out = recording_stream();
    EXPECT_EQ(pump(&test_context, body_fails_an_entry_then_copies, in, out), EXIT_WRITE_FAILED);
    std::fclose(in);
    fail_writes = false;
    std::fclose(out);
}

// A look-ahead over the end of a block read from a file sees the next block's first bytes, and
// the walk then takes every byte once.
Bytes looked_at, taken_after;

void body_looks_across_a_block_end(StreamContext *c) {
    skip_bytes(c, IN_BUF_SIZE - 5);
    size_t held = look_ahead(c, LOOK_AHEAD_MAX);
    looked_at.assign(c->in_cur, c->in_cur + held);
    for (int32_t b; (b = get_byte(c)) != -1;)
        taken_after.push_back(static_cast<uint8_t>(b));
    coro_yield(c, YIELD_DONE);
}

TEST(Pump, ALookAheadSeesAcrossABlockEndAndTakesNothing) {
    Bytes data = pseudo_random(IN_BUF_SIZE + 20);
    std::FILE *in = file_with(data);
    std::FILE *out = std::tmpfile();
    looked_at.clear();
    taken_after.clear();
    EXPECT_EQ(pump(&test_context, body_looks_across_a_block_end, in, out), EXIT_OK);
    const auto from = data.begin() + (IN_BUF_SIZE - 5);
    EXPECT_EQ(looked_at, Bytes(from, from + LOOK_AHEAD_MAX));
    EXPECT_EQ(taken_after, Bytes(from, data.end()));
    std::fclose(in);
    std::fclose(out);
}

// Delivers `good` bytes, then fails every read, counting the failures.
size_t good_bytes, failed_reads;

ssize_t failing_read(void *, char *buffer, size_t size) {
    size_t n = std::min(size, good_bytes);
    if (n == 0) {
        failed_reads++;
        errno = EIO;
        return -1;
    }
    std::memset(buffer, 7, n);
    good_bytes -= n;
    return static_cast<ssize_t>(n);
}

TEST(Pump, AFailedReadEndsTheInputThereAndGives6) {
    struct Case {
        size_t good;
        std::vector<size_t> windows;
    };
    const Case cases[] = {
        {0, {}},
        {1000, {1000}},
        {65536, {65536}},
        {70000, {65536, 4464}},
    };
    for (const Case &tc : cases) {
        windows_seen.clear();
        good_bytes = tc.good;
        failed_reads = 0;
        cookie_io_functions_t io = {failing_read, nullptr, nullptr, nullptr};
        std::FILE *in = fopencookie(nullptr, "r", io);
        std::FILE *out = std::tmpfile();
        EXPECT_EQ(pump(&test_context, body_takes_windows, in, out), EXIT_READ_FAILED) << tc.good;
        EXPECT_EQ(windows_seen, tc.windows) << tc.good;
        EXPECT_EQ(failed_reads, 1u) << tc.good << ": no read after the failure";
        std::fclose(in);
        std::fclose(out);
    }
}

TEST(Pump, AFailedReadOutranksAnEntryNotDecoded) {
    good_bytes = 1000;
    cookie_io_functions_t io = {failing_read, nullptr, nullptr, nullptr};
    std::FILE *in = fopencookie(nullptr, "r", io);
    std::FILE *out = std::tmpfile();
    EXPECT_EQ(pump(&test_context, body_fails_an_entry_then_takes_windows, in, out),
              EXIT_READ_FAILED);
    std::fclose(in);
    std::fclose(out);
}
#endif

// A go-back over real streams, one row a run: take bytes (up to the end), go back, again as
// the row says, then take the rest. The window starts at the offset, and the bytes from there
// are the input's, each once, whether a file was read again or a pipe replayed and then read on.
constexpr size_t PAST_THE_END = SIZE_MAX;
struct GoBackStep {
    size_t take; // or PAST_THE_END
    uint64_t back_to;
    bool held;
};
const std::vector<GoBackStep> *go_back_steps;
std::vector<bool> went_back_seen;
std::vector<uint64_t> position_after_go_back, oldest_held_seen;
Bytes pulled_after;

void body_goes_back(StreamContext *c) {
    for (size_t i = 0; i < go_back_steps->size(); i++) {
        skip_bytes(c, (*go_back_steps)[i].take);
        went_back_seen.push_back(go_back_to(c, (*go_back_steps)[i].back_to));
        position_after_go_back.push_back(stream_position(c));
        oldest_held_seen.push_back(c->oldest_held);
    }
    for (;;) {
        if (c->in_cur < c->in_end) {
            pulled_after.insert(pulled_after.end(), c->in_cur, c->in_end);
            c->in_cur = c->in_end;
        } else if (c->in_eof) {
            break;
        } else {
            coro_yield(c, YIELD_NEED_INPUT);
        }
    }
    coro_yield(c, YIELD_DONE);
}

// The read end of a pipe that a thread fills with data and then closes.
struct FilledPipe {
    std::FILE *read_end;
    std::thread writer;
};

FilledPipe pipe_with(const Bytes *data) {
    int fds[2];
#ifdef _WIN32
    EXPECT_EQ(_pipe(fds, 65536, _O_BINARY), 0);
    std::FILE *read_end = _fdopen(fds[0], "rb");
#else
    EXPECT_EQ(pipe(fds), 0);
    std::FILE *read_end = fdopen(fds[0], "rb");
#endif
    std::thread writer([data, fd = fds[1]] {
        for (size_t at = 0; at < data->size();) {
            const size_t n = std::min<size_t>(data->size() - at, 1 << 20);
#ifdef _WIN32
            const int wrote = _write(fd, data->data() + at, static_cast<unsigned>(n));
#else
            const ssize_t wrote = write(fd, data->data() + at, n);
#endif
            if (wrote <= 0) break;
            at += static_cast<size_t>(wrote);
        }
#ifdef _WIN32
        _close(fd);
#else
        close(fd);
#endif
    });
    return {read_end, std::move(writer)};
}

// Decode mode keeps no ring: over a pipe it goes back only inside the window.
enum class GoBackInput {
    File,
    FileFromItsTenthByte,
    FileInDecodeModeFromItsTenthByte,
    PipeInExtractMode,
    PipeInDecodeMode,
};

TEST(Pump, AGoBackStartsTheWindowAtTheOffsetAndTheRestFollowsOnce) {
    struct Case {
        const char *what;
        GoBackInput input;
        size_t size;
        std::vector<GoBackStep> steps;
    };
    constexpr size_t B = IN_BUF_SIZE;
    constexpr size_t BIG = REPLAY_MAX + 3 * B + 100; // read whole, the ring lets 3 blocks go
    const GoBackInput file = GoBackInput::File, pipe = GoBackInput::PipeInExtractMode;
    const GoBackInput at_10 = GoBackInput::FileFromItsTenthByte;
    const GoBackInput at_10_x = GoBackInput::FileInDecodeModeFromItsTenthByte;
    const GoBackInput pipe_x = GoBackInput::PipeInDecodeMode;
    const Case cases[] = {
        {"by 0", file, 3 * B, {{1000, 1000, true}}},
        {"by 1", file, 3 * B, {{B + 7, B + 6, true}}},
        {"over a block edge", file, 3 * B, {{B + 7, B - 3, true}}},
        {"over two block edges", file, 3 * B + 5, {{2 * B + 9, 5, true}}},
        {"twice to the start", file, 2 * B, {{PAST_THE_END, 0, true}, {PAST_THE_END, 0, true}}},
        {"forward, past what was read", file, 3 * B, {{10, 2 * B, false}}},
        {"forward again, as far as was read", file, 3 * B, {{B + 7, 5, true}, {0, B + 7, true}}},
        {"to the start, past the ring's bound", file, BIG, {{PAST_THE_END, 0, true}}},
        {"to the start of a stream begun at byte 10", at_10, 2 * B, {{B + 100, 0, true}}},
        {"the same in decode mode", at_10_x, 2 * B, {{B + 100, 0, true}}},

        {"by 0", pipe, 3 * B, {{1000, 1000, true}}},
        {"over a block edge", pipe, 3 * B, {{B + 7, B - 3, true}}},
        {"to the start", pipe, 2 * B + 1, {{PAST_THE_END, 0, true}}},
        {"again inside the replay", pipe, 4 * B, {{3 * B + 1, B, true}, {B, 10, true}}},
        {"to the ring's oldest byte", pipe, BIG, {{PAST_THE_END, BIG - REPLAY_MAX, true}}},
        {"one byte older", pipe, BIG, {{PAST_THE_END, BIG - REPLAY_MAX - 1, false}}},

        {"to the window's start, no ring", pipe_x, 3 * B, {{B + 7, B, true}}},
        {"before the window, no ring", pipe_x, 3 * B, {{B + 7, B - 1, false}}},
    };
    static EntryFiles no_files;
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.what);
        Bytes data = pseudo_random(tc.size);
        const bool decode_mode = tc.input == at_10_x || tc.input == pipe_x;
        const size_t prefix = tc.input == at_10 || tc.input == at_10_x ? 10 : 0;
        go_back_steps = &tc.steps;
        went_back_seen.clear();
        position_after_go_back.clear();
        oldest_held_seen.clear();
        pulled_after.clear();
        const bool from_pipe = tc.input == pipe || tc.input == pipe_x;
        FilledPipe p = {};
        std::FILE *in = from_pipe ? (p = pipe_with(&data)).read_end : file_with(data);
        if (prefix) std::fseek(in, static_cast<long>(prefix), SEEK_SET);
        std::FILE *out = std::tmpfile();
        const int status = decode_mode ? pump(&test_context, body_goes_back, in, out)
                                       : pump_entries(&test_context, body_goes_back, in, &no_files);
        std::fclose(out);
        std::fclose(in);
        if (from_pipe) p.writer.join();
        // A skip past the end is a cut, which no go-back mends.
        const bool cut = std::any_of(tc.steps.begin(), tc.steps.end(), [](const GoBackStep &step) {
            return step.take == PAST_THE_END;
        });
        EXPECT_EQ(status, cut ? EXIT_INPUT_CUT : EXIT_OK);
        ASSERT_EQ(went_back_seen.size(), tc.steps.size());
        uint64_t position = 0;
        const uint64_t size = tc.size - prefix;
        for (size_t i = 0; i < tc.steps.size(); i++) {
            const GoBackStep &step = tc.steps[i];
            position = std::min<uint64_t>(position + std::min<uint64_t>(step.take, size), size);
            const bool forward = step.back_to > position;
            if (step.held) position = step.back_to;
            EXPECT_EQ(went_back_seen[i], step.held) << "step " << i;
            EXPECT_EQ(position_after_go_back[i], position) << "step " << i;
            if (!step.held && !forward) {
                EXPECT_EQ(oldest_held_seen[i], step.back_to + 1) << "step " << i;
            }
        }
        const auto from = data.begin() + static_cast<ptrdiff_t>(prefix + position);
        EXPECT_TRUE(pulled_after == Bytes(from, data.end()))
            << pulled_after.size() << " bytes after the go-backs, " << (data.end() - from)
            << " expected";
    }
}

#ifdef __GLIBC__
// Bytes read before a failure are replayed; the input then ends where the failure was, with
// no read after it.
TEST(Pump, AGoBackAfterAFailedReadReplaysTheBytesBeforeItThenEnds) {
    const std::vector<GoBackStep> steps = {{PAST_THE_END, 1000, true}};
    go_back_steps = &steps;
    went_back_seen.clear();
    position_after_go_back.clear();
    oldest_held_seen.clear();
    pulled_after.clear();
    good_bytes = 70000;
    failed_reads = 0;
    static EntryFiles no_files;
    cookie_io_functions_t io = {failing_read, nullptr, nullptr, nullptr};
    std::FILE *in = fopencookie(nullptr, "r", io);
    EXPECT_EQ(pump_entries(&test_context, body_goes_back, in, &no_files), EXIT_READ_FAILED);
    EXPECT_EQ(went_back_seen, std::vector<bool>{true});
    EXPECT_EQ(pulled_after, Bytes(70000 - 1000, 7));
    EXPECT_EQ(failed_reads, 1u);
    std::fclose(in);
}
#endif

TEST(Pump, CopyBodyRoundTripsThroughRealFiles) {
    Bytes data = pseudo_random(300001);
    std::FILE *in = file_with(data);
    std::FILE *out = std::tmpfile();
    EXPECT_EQ(pump(&test_context, body_copies, in, out), EXIT_OK);
    std::rewind(out);
    Bytes back(data.size() + 1);
    EXPECT_EQ(std::fread(back.data(), 1, back.size(), out), data.size());
    back.resize(data.size());
    EXPECT_EQ(back, data);
    std::fclose(in);
    std::fclose(out);
}

} // namespace
