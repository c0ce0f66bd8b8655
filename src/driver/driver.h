// The driver: the command line, the two files, and the pump that answers the walker's yields
// with reads and writes. The only code that touches a file.
#pragma once

#include "coro/coro.h"
#include "zip/zip.h"

#include <algorithm>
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
// Extract mode: every entry came out whole, but the archive contradicts itself.
constexpr int EXIT_CONTRADICTS = 9;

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

// The most recent input kept, in extract mode, of an input that cannot be read again (a pipe):
// a go-back reaches at most this far behind the latest byte read.
constexpr size_t REPLAY_MAX = size_t{16} << 20;

// The input as the pump, or a feeder in its place, takes it, and what lets it go back. Between
// refills, next is the stream position of in_end: a refill goes on from there.
struct InputSource {
    bool seekable; // read again from any offset (a regular file); keeps no ring
    bool failed;   // a read or a seek failed: no more is read, and only the bytes still
                   // held are seen again
    uint8_t *ring; // the latest bytes read, each at its stream position modulo ring_size;
                   // null: none kept
    size_t ring_size;
    uint64_t next;     // the stream position of the next byte a refill takes
    uint64_t read_end; // past the latest byte read; above next while the ring replays
    uint64_t furthest; // past the furthest byte ever read
};

// Copies n bytes between the ring and bytes, starting at stream position at, around its end.
inline void copy_with_ring(const InputSource *source, uint64_t at, uint8_t *bytes, size_t n,
                           bool into_ring) {
    const size_t i = static_cast<size_t>(at % source->ring_size);
    const size_t first = std::min(n, source->ring_size - i);
    uint8_t *const ring = source->ring;
    if (into_ring) {
        std::memcpy(ring + i, bytes, first);
        std::memcpy(ring, bytes + first, n - first);
    } else {
        std::memcpy(bytes, ring + i, first);
        std::memcpy(bytes + first, ring, n - first);
    }
}

// Up to size bytes of input into bytes: the ring's while it replays, else read(bytes, size)'s,
// which the ring keeps.
template <typename Read>
size_t take_input(InputSource *source, uint8_t *bytes, size_t size, Read read) {
    size_t n = 0;
    if (source->next < source->read_end) {
        n = static_cast<size_t>(std::min<uint64_t>(size, source->read_end - source->next));
        copy_with_ring(source, source->next, bytes, n, false);
    } else if (!source->failed) {
        n = read(bytes, size);
        const size_t kept = source->ring ? std::min(n, source->ring_size) : 0;
        if (kept)
            copy_with_ring(source, source->read_end + (n - kept), bytes + (n - kept), kept, true);
        source->read_end += n;
        source->furthest = std::max(source->furthest, source->read_end);
    }
    source->next += n;
    return n;
}

// The earliest stream position a go-back reaches: any, where the source reads again; else the
// oldest byte the ring or the window holds.
inline uint64_t oldest_held(const StreamContext *ctx, const InputSource *source) {
    if (source->seekable && !source->failed) return 0;
    if (!source->ring) return ctx->in_offset;
    const uint64_t in_ring = std::min<uint64_t>(source->read_end, source->ring_size);
    return std::min(source->read_end - in_ring, ctx->in_offset);
}

// Answers a YIELD_GO_BACK: points the window at the byte at go_back_offset, inside the window
// where it still holds it, else after seek(offset) to read the source again, else from the
// ring; sets went_back and oldest_held. A failed seek moves nothing and ends the input as a
// failed read does.
template <typename Read, typename Seek>
void answer_go_back(StreamContext *ctx, InputBlock *block, InputSource *source, Read read,
                    Seek seek) {
    const uint64_t offset = ctx->go_back_offset;
    ctx->oldest_held = oldest_held(ctx, source);
    // A source read again may also be taken up again further on, as far as it was read.
    const uint64_t reach = source->seekable && !source->failed
                               ? std::max(stream_position(ctx), source->furthest)
                               : stream_position(ctx);
    ctx->went_back = offset >= ctx->oldest_held && offset <= reach;
    if (!ctx->went_back) return;
    if (offset >= ctx->in_offset &&
        offset - ctx->in_offset <= uint64_t(ctx->in_end - ctx->in_start)) {
        ctx->in_cur = ctx->in_start + (offset - ctx->in_offset);
        return;
    }
    if (source->seekable) {
        if (!seek(offset)) {
            source->failed = true;
            ctx->went_back = false;
            ctx->oldest_held = oldest_held(ctx, source);
            return;
        }
        source->read_end = offset;
    }
    source->next = offset;
    // None of the window's bytes, look-ahead ones included, stands at or after the offset.
    uint8_t *const block_start = block->bytes + LOOK_AHEAD_MAX;
    ctx->in_cur = ctx->in_start = ctx->in_end = block_start;
    ctx->in_offset = offset;
    ctx->in_eof = 0;
    refill_input_window(ctx, block, [&](uint8_t *bytes, size_t size) {
        return take_input(source, bytes, size, read);
    });
}

// Runs body as a coroutine over ctx until it yields YIELD_DONE: one 65536-byte read of input per
// YIELD_NEED_INPUT, one write of the output window per flush, none of length 0. A failed read
// ends the input there, as its end would. Returns, once the walk is done, the first that holds
// of: EXIT_READ_FAILED if a read failed; EXIT_NOT_DECODED if an entry of method 94 or 96 was
// refused, failed, or wrote bytes other than those stored for it; EXIT_INPUT_CUT if the input
// is not a whole archive (see in_cut); else EXIT_OK. Or EXIT_WRITE_FAILED at once when
// a write of the window comes up short, after ending any decoding in progress with its Quit.
// A YIELD_GO_BACK is answered by answer_go_back: a regular file is read again from the offset.
int pump(StreamContext *ctx, CoroBody body, std::FILE *input, std::FILE *output);

// The same for extract mode: each entry's bytes go to its own file, which the body asks for. A
// failed write stops the walk, which then closes its manifest: EXIT_WRITE_FAILED. An input that
// cannot be read again is kept in a ring of the latest REPLAY_MAX bytes, to go back over.
struct EntryFiles;
int pump_entries(StreamContext *ctx, CoroBody body, std::FILE *input, EntryFiles *files);

// Extract mode into files, whose folder is open: the pump with extract mode's body, then the
// manifest's summary line on standard output. Returns the exit status.
int extract_entries(StreamContext *ctx, std::FILE *input, EntryFiles *files);
