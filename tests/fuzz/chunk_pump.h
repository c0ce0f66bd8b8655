// A pump over memory for the fuzz targets: serves the data in chunks whose sizes the caller
// picks, with in_eof after the last, and collects every flushed output window.
#pragma once

#include "coro/coro.h"

#include <algorithm>
#include <cstring>
#include <vector>

template <typename NextChunkSize>
void run_in_chunks(StreamContext *ctx, CoroBody body, const uint8_t *data, size_t size,
                   NextChunkSize next_chunk_size, std::vector<uint8_t> *output) {
    static uint8_t input[IN_BUF_SIZE];
    static uint8_t window[OUT_BUF_SIZE];
    ctx->in_cur = ctx->in_start = ctx->in_end = nullptr;
    ctx->in_eof = 0;
    ctx->yield_code = YIELD_DONE;
    ctx->out_cur = ctx->out_start = window;
    ctx->out_end = window + OUT_BUF_SIZE;
    output->clear();
    size_t at = 0;
    for (unsigned reads = 0;; reads++) {
        int32_t code = coro_run(ctx, body);
        if (code == YIELD_NEED_INPUT) {
            size_t n = std::min<size_t>({size - at, next_chunk_size(reads), IN_BUF_SIZE});
            if (n) std::memcpy(input, data + at, n);
            at += n;
            if (n == 0) ctx->in_eof = 1;
            ctx->in_cur = ctx->in_start = input;
            ctx->in_end = input + n;
            continue;
        }
        output->insert(output->end(), ctx->out_start, ctx->out_cur);
        if (code != YIELD_NEED_OUTPUT) return;
        ctx->out_cur = ctx->out_start = window;
        ctx->out_end = window + OUT_BUF_SIZE;
    }
}
