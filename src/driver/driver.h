// The driver: the command line, the two files, and the pump that answers the walker's yields
// with reads and writes. The only code that touches a file.
#pragma once

#include "coro/coro.h"
#include "zip/zip.h"

#include <cassert>
#include <cstdio>
#include <cstring>

constexpr int EXIT_OK = 0;
constexpr int EXIT_USAGE = 1;
constexpr int EXIT_INPUT_UNOPENABLE = 2;
constexpr int EXIT_OUTPUT_UNOPENABLE = 3;
constexpr int EXIT_WRITE_FAILED = 4;
constexpr int EXIT_READ_FAILED = 6;
constexpr int EXIT_NOT_DECODED = 7;
constexpr int EXIT_INPUT_CUT = 8;

// The block the input is read into, at LOOK_AHEAD_MAX, after room for the bytes a look-ahead
// left unread. One array, so the window may span both.
struct InputBlock {
    uint8_t bytes[LOOK_AHEAD_MAX + IN_BUF_SIZE];
};

// Points the input window at the next input: the bytes the window still holds (only a
// look-ahead leaves any, fewer than LOOK_AHEAD_MAX) move to just before the block, then
// read(block, IN_BUF_SIZE) delivers up to a block after them; a read of nothing marks the
// end of input. The one way the pump, and any feeder in its place, refills the window.
template <typename Read>
void refill_input_window(StreamContext *ctx, InputBlock *block, Read read) {
    const size_t kept = static_cast<size_t>(ctx->in_end - ctx->in_cur);
    assert(kept <= LOOK_AHEAD_MAX);
    ctx->in_offset = stream_position(ctx);
    uint8_t *const block_start = block->bytes + LOOK_AHEAD_MAX;
    uint8_t *const start = block_start - kept;
    if (kept) std::memmove(start, ctx->in_cur, kept);
    const size_t n = read(block_start, IN_BUF_SIZE);
    if (n == 0) ctx->in_eof = 1;
    ctx->in_cur = start;
    ctx->in_start = start;
    ctx->in_end = block_start + n;
}

// Runs body as a coroutine over ctx until it yields YIELD_DONE: one 65536-byte read of input per
// YIELD_NEED_INPUT, one write of the output window per flush, none of length 0. A failed read
// ends the input there, as its end would. Returns, once the walk is done, the first that holds
// of: EXIT_READ_FAILED if a read failed; EXIT_NOT_DECODED if an entry of method 94 or 96 was
// refused, failed, or wrote bytes other than those stored for it; EXIT_INPUT_CUT if the input
// is not a whole archive (see in_cut); else EXIT_OK. Or EXIT_WRITE_FAILED at once when
// a write of the window comes up short, after ending any decoding in progress with its Quit.
int pump(StreamContext *ctx, CoroBody body, std::FILE *input, std::FILE *output);

// The same for extract mode: each entry's bytes go to its own file, which the body asks for. A
// failed write stops the walk, which then closes its manifest: EXIT_WRITE_FAILED.
struct EntryFiles;
int pump_entries(StreamContext *ctx, CoroBody body, std::FILE *input, EntryFiles *files);

// Extract mode into files, whose folder is open: the pump with extract mode's body, then the
// manifest's summary line on standard output. Returns the exit status.
int extract_entries(StreamContext *ctx, std::FILE *input, EntryFiles *files);
