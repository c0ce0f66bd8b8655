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

inline void feed_reset_output(StreamContext *ctx, uint8_t *buffer) {
    ctx->out_cur = buffer;
    ctx->out_start = buffer;
    ctx->out_end = buffer + OUT_BUF_SIZE;
}

// Runs body to its YIELD_DONE (or its return). next_chunk(i, input) puts the i-th chunk of input
// into input (IN_BUF_SIZE bytes of room) and returns its size; 0 ends the input.
template <typename NextChunk> FeedResult feed_with(CoroBody body, NextChunk next_chunk) {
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
    FeedResult result;
    for (;;) {
        int32_t code = coro_run(ctx, body);
        if (code == YIELD_NEED_INPUT) {
            size_t i = static_cast<size_t>(result.input_yields++);
            refill_input_window(ctx, &input,
                                [&](uint8_t *bytes, size_t) { return next_chunk(i, bytes); });
            continue;
        }
        result.output.insert(result.output.end(), ctx->out_start, ctx->out_cur);
        if (code != YIELD_NEED_OUTPUT) return result;
        result.output_yields++;
        feed_reset_output(ctx, output);
    }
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
};
