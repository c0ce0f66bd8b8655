// A pump over memory for unit tests: runs a body as the coroutine, serves its input from a list
// of chunks (then empty reads with in_eof set), collects what it flushes, and counts the yields.
#pragma once

#include "coro/coro.h"
#include "driver/driver.h"

#include <algorithm>
#include <cstring>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct FeedResult {
    int input_yields = 0;
    int output_yields = 0;
    Bytes output;
};

inline StreamContext test_context;
inline uint8_t feed_ring[REPLAY_MAX];

inline void feed_reset_output(StreamContext *ctx, uint8_t *buffer) {
    ctx->out_cur = buffer;
    ctx->out_start = buffer;
    ctx->out_end = buffer + OUT_BUF_SIZE;
}

// How the feeder's input answers a go-back: by reading again from the offset, as a file does,
// or from a replay of its latest ring_size bytes (at most REPLAY_MAX), as a pipe does in
// extract mode; neither: from the window alone.
struct FeedInput {
    bool seekable = false;
    size_t ring_size = 0;
};

// Runs body to its YIELD_DONE (or its return). next_chunk(i, input) puts the i-th chunk read
// into input (IN_BUF_SIZE bytes of room) and returns its size; 0 ends the input. seek_to(offset)
// makes the next chunk start at that offset of the input, or returns false.
template <typename NextChunk, typename SeekTo>
FeedResult feed_from(CoroBody body, NextChunk next_chunk, SeekTo seek_to, FeedInput kind) {
    static InputBlock input;
    static uint8_t output[OUT_BUF_SIZE];
    StreamContext *ctx = &test_context;
    ctx->in_cur = ctx->in_start = ctx->in_end = nullptr;
    ctx->in_offset = 0;
    ctx->entry_not_decoded = false;
    ctx->in_cut = false;
    ctx->in_eof = 0;
    ctx->yield_code = YIELD_DONE;
    feed_reset_output(ctx, output);
    InputSource source = {};
    source.seekable = kind.seekable;
    if (kind.ring_size) {
        source.ring = feed_ring;
        source.ring_size = std::min(kind.ring_size, REPLAY_MAX);
    }
    size_t reads = 0;
    auto read = [&](uint8_t *bytes, size_t) { return next_chunk(reads++, bytes); };
    FeedResult result;
    for (;;) {
        int32_t code = coro_run(ctx, body);
        if (code == YIELD_NEED_INPUT) {
            result.input_yields++;
            refill_input_window(ctx, &input, [&](uint8_t *bytes, size_t size) {
                return take_input(&source, bytes, size, read);
            });
            continue;
        }
        if (code == YIELD_GO_BACK) {
            answer_go_back(ctx, &input, &source, read, seek_to);
            continue;
        }
        result.output.insert(result.output.end(), ctx->out_start, ctx->out_cur);
        if (code != YIELD_NEED_OUTPUT) return result;
        result.output_yields++;
        feed_reset_output(ctx, output);
    }
}

// The same over an input that cannot be read again and keeps no replay.
template <typename NextChunk> FeedResult feed_with(CoroBody body, NextChunk next_chunk) {
    return feed_from(
        body, next_chunk, [](uint64_t) { return false; }, FeedInput{});
}

// Runs body to its YIELD_DONE (or its return) over the chunks, in order.
inline FeedResult feed(CoroBody body, const std::vector<Bytes> &chunks) {
    return feed_with(body, [&chunks](size_t i, uint8_t *input) {
        size_t n = i < chunks.size() ? chunks[i].size() : 0;
        if (n) std::memcpy(input, chunks[i].data(), n);
        return n;
    });
}

// The data cut into chunks of the given size (the last may be shorter).
inline std::vector<Bytes> chunked(const Bytes &data, size_t size = IN_BUF_SIZE) {
    std::vector<Bytes> chunks;
    for (size_t at = 0; at < data.size(); at += size)
        chunks.emplace_back(data.begin() + at, data.begin() + std::min(data.size(), at + size));
    return chunks;
}

// A chunk source over one block of data, for feed_with: chunk i holds up to size(i) bytes.
template <typename ChunkSize> struct DataInChunks {
    const uint8_t *data;
    size_t size;
    ChunkSize chunk_size;
    size_t at = 0;

    size_t operator()(size_t i, uint8_t *input) {
        size_t n = std::min<size_t>({size - at, chunk_size(i), IN_BUF_SIZE});
        if (n) std::memcpy(input, data + at, n);
        at += n;
        return n;
    }

    bool seek_to(uint64_t offset) {
        if (offset > size) return false;
        at = static_cast<size_t>(offset);
        return true;
    }
};
