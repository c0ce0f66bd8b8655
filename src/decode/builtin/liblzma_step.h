// One call of liblzma's lzma_code over the offered windows, as a Step: shared by the LZMA and
// xz decoders, which differ only in how their stream starts and ends. LZMA_FINISH says that no
// more input comes.
#pragma once

#include "decode/builtin/step_answer.h"

#include <lzma.h>

inline Step liblzma_step(lzma_stream *stream, const uint8_t *in, int32_t in_count, uint8_t *out,
                         int32_t out_count, lzma_action action = LZMA_RUN) {
    stream->next_in = in;
    stream->avail_in = static_cast<size_t>(in_count);
    stream->next_out = out;
    stream->avail_out = static_cast<size_t>(out_count);
    const lzma_ret result = lzma_code(stream, action);
    // LZMA_BUF_ERROR only says that nothing could move.
    return {in_count - static_cast<int32_t>(stream->avail_in),
            out_count - static_cast<int32_t>(stream->avail_out), result == LZMA_STREAM_END,
            result != LZMA_OK && result != LZMA_STREAM_END && result != LZMA_BUF_ERROR,
            result == LZMA_MEMLIMIT_ERROR};
}
