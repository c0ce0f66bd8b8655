// depmp, the method 94 decoder: unpacks one .xz stream with liblzma and delivers the original
// file. It stops at the stream's last byte; anything it cannot unpack (another format, damage,
// truncation, a dictionary over the memory cap) ends negative with all input eaten.
#include "decode/decoder_abi.h"

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifndef ZIPWALK_DECODER_MEMORY_CAP
#define ZIPWALK_DECODER_MEMORY_CAP (1ull << 30)
#endif

namespace {

constexpr uint64_t MEMORY_CAP = ZIPWALK_DECODER_MEMORY_CAP;
constexpr size_t PENDING_CAP = 65536;

enum Phase {
    RUNNING,  // liblzma has more to give or wants input
    FINISHED, // the stream is complete: deliver what is pending, then end with 0
    FAILED,   // nothing more is written: eat the input, then end with -1
};

struct State {
    lzma_stream strm;
    Phase phase;
    // What liblzma unpacked during a call that had to report input: delivered by later calls.
    uint8_t pending[PENDING_CAP];
    size_t pending_pos, pending_len;
};

State *state;

void release_all() {
    if (!state) return;
    lzma_end(&state->strm);
    std::free(state);
    state = nullptr;
}

void fail() {
    state->phase = FAILED;
    state->pending_pos = state->pending_len = 0;
}

// One liblzma pass; returns false when the stream cannot be unpacked.
bool code(const uint8_t *in, size_t *in_len, uint8_t *out, size_t *out_len) {
    lzma_stream *s = &state->strm;
    s->next_in = in;
    s->avail_in = *in_len;
    s->next_out = out;
    s->avail_out = *out_len;
    lzma_ret ret = lzma_code(s, LZMA_RUN);
    *in_len -= s->avail_in;
    *out_len -= s->avail_out;
    if (ret == LZMA_STREAM_END) state->phase = FINISHED;
    // No progress with input and room offered can only mean damage; with no input it is a wait.
    return ret == LZMA_OK || ret == LZMA_STREAM_END || (ret == LZMA_BUF_ERROR && !in);
}

} // namespace

extern "C" int32_t depmp_Init(void) {
    release_all();
    state = static_cast<State *>(std::calloc(1, sizeof(State)));
    if (!state) return 1;
    state->strm = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&state->strm, MEMORY_CAP - sizeof(State), 0) != LZMA_OK) {
        release_all();
        return 1;
    }
    state->phase = RUNNING;
    return 0;
}

extern "C" int32_t depmp_Decompress(const uint8_t *in, int32_t *in_count, uint8_t *out,
                                    int32_t *out_count) {
    if (!state) {
        *out_count = 0;
        return -1;
    }
    if (state->pending_pos < state->pending_len) {
        size_t n = state->pending_len - state->pending_pos;
        if (n > size_t(*out_count)) n = size_t(*out_count);
        std::memcpy(out, state->pending + state->pending_pos, n);
        state->pending_pos += n;
        *out_count = int32_t(n);
        bool drained = state->pending_pos == state->pending_len;
        return state->phase == FINISHED && drained ? 0 : 2;
    }
    if (state->phase == RUNNING) {
        // First what liblzma can still give from input it already has, straight into the room.
        size_t no_input = 0, room = size_t(*out_count);
        if (!code(nullptr, &no_input, out, &room)) {
            fail();
        } else if (room > 0 || state->phase == FINISHED) {
            *out_count = int32_t(room);
            return state->phase == FINISHED ? 0 : 2;
        }
    }
    if (state->phase == FINISHED) {
        *out_count = 0;
        return 0;
    }
    if (*in_count == 0) {
        // The stream is not complete and no more input will come.
        fail();
        *out_count = 0;
        return -1;
    }
    if (state->phase == FAILED) return 1;
    // A call that consumes may not write: unpack into the pending buffer instead.
    size_t taken = size_t(*in_count), made = PENDING_CAP;
    if (!code(in, &taken, state->pending, &made)) {
        fail();
        return 1;
    }
    state->pending_pos = 0;
    state->pending_len = made;
    *in_count = int32_t(taken);
    return 1;
}

extern "C" int32_t depmp_Quit(void) {
    release_all();
    return 0;
}
