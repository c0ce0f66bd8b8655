// depmp, the method 94 decoder: unpacks one .xz stream with liblzma's multi-threaded decoder and
// delivers the original file. It stops at the stream's last byte; anything it cannot unpack
// (another format, damage, truncation, a dictionary over the memory cap) ends negative with all
// input eaten.
//
// Threads: liblzma decodes the blocks of a stream in xz's threaded format (blocks that give
// their sizes) on worker threads of its own, one per core, fewer when the memory cap allows no
// more; blocks that do not give their sizes (xz's plain format) are decoded in the caller's
// thread. Workers read liblzma's copy of the input and write its own output buffers, which the
// caller's thread copies out inside lzma_code, so no worker touches the pump's windows after a
// call returns. lzma_end in Quit joins every worker.
#include "decode/decoder_abi.h"

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifndef ZIPWALK_DECODER_MEMORY_CAP
#define ZIPWALK_DECODER_MEMORY_CAP (1ull << 30)
#endif
// Tests build copies with a fixed thread count; 0 is one per core.
#ifndef ZIPWALK_DECODER_THREADS
#define ZIPWALK_DECODER_THREADS 0
#endif

namespace {

constexpr uint64_t MEMORY_CAP = ZIPWALK_DECODER_MEMORY_CAP;
constexpr uint32_t THREADS = ZIPWALK_DECODER_THREADS;
constexpr size_t PENDING_CAP = 65536;

enum Phase {
    RUNNING,  // liblzma has more to give or wants input
    FINISHED, // the stream is complete: deliver what is pending, then end with 0
    FAILED,   // deliver what is pending, then eat the input and end with -1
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

uint32_t thread_count() {
    uint32_t n = THREADS ? THREADS : lzma_cputhreads();
    return n ? n : 1; // 0: the core count is unknown
}

// One liblzma pass. What it wrote before a failure is kept: it is the stream's beginning.
void code(const uint8_t *in, size_t *in_len, uint8_t *out, size_t *out_len, lzma_action action) {
    lzma_stream *s = &state->strm;
    s->next_in = in;
    s->avail_in = *in_len;
    s->next_out = out;
    s->avail_out = *out_len;
    lzma_ret ret = lzma_code(s, action);
    *in_len -= s->avail_in;
    *out_len -= s->avail_out;
    // A pass without progress while workers are busy is a wait, not damage; after LZMA_FINISH
    // liblzma has waited for every worker, so nothing more can come.
    if (ret == LZMA_STREAM_END)
        state->phase = FINISHED;
    else if (ret != LZMA_OK && !(ret == LZMA_BUF_ERROR && action == LZMA_RUN))
        state->phase = FAILED;
}

int32_t deliver_pending(uint8_t *out, int32_t *out_count) {
    size_t n = state->pending_len - state->pending_pos;
    if (n > size_t(*out_count)) n = size_t(*out_count);
    std::memcpy(out, state->pending + state->pending_pos, n);
    state->pending_pos += n;
    *out_count = int32_t(n);
    bool drained = state->pending_pos == state->pending_len;
    return state->phase == FINISHED && drained ? 0 : 2;
}

} // namespace

extern "C" int32_t depmp_Init(void) {
    release_all();
    state = static_cast<State *>(std::calloc(1, sizeof(State)));
    if (!state) return 1;
    state->strm = LZMA_STREAM_INIT;
    lzma_mt mt = {};
    mt.threads = thread_count();
    // Over the cap a decoding fails; nearer to it, liblzma takes fewer threads, down to
    // decoding in the caller's thread.
    mt.memlimit_stop = MEMORY_CAP - sizeof(State);
    mt.memlimit_threading = mt.memlimit_stop;
    if (lzma_stream_decoder_mt(&state->strm, &mt) != LZMA_OK) {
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
    if (state->pending_pos < state->pending_len) return deliver_pending(out, out_count);
    if (state->phase == FINISHED) {
        *out_count = 0;
        return 0;
    }
    if (state->phase == FAILED) {
        *out_count = 0;
        return *in_count == 0 ? -1 : 1;
    }
    if (*in_count > 0) {
        // Input first, so that workers waiting for their block's bytes get them. A call that
        // consumes may not write: what liblzma gives meanwhile waits in the pending buffer.
        size_t taken = size_t(*in_count), made = PENDING_CAP;
        code(in, &taken, state->pending, &made, LZMA_RUN);
        state->pending_pos = 0;
        state->pending_len = made;
        if (state->phase == FAILED) return 1;
        if (taken > 0) {
            *in_count = int32_t(taken);
            return 1;
        }
        if (made > 0 || state->phase == FINISHED) return deliver_pending(out, out_count);
        // No place for input until a worker's output is taken: wait for it below.
    }
    // With no more input to come, LZMA_FINISH has liblzma wait for all its workers can give.
    size_t none = 0, room = size_t(*out_count);
    code(nullptr, &none, out, &room, *in_count == 0 ? LZMA_FINISH : LZMA_RUN);
    *out_count = int32_t(room);
    if (state->phase == FINISHED) return 0;
    if (room > 0) return 2;
    if (*in_count == 0) {
        state->phase = FAILED;
        return -1;
    }
    if (state->phase == FAILED) return 1;
    // A place for input is free now: the same input is offered again.
    *in_count = 0;
    return 1;
}

extern "C" int32_t depmp_Quit(void) {
    release_all();
    return 0;
}
