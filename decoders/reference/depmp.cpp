// depmp, the method 94 decoder: unpacks one .xz stream with liblzma and delivers the original
// file. It stops at the stream's last byte; anything it cannot unpack (another format, damage,
// truncation, a dictionary over the memory cap) ends negative with all input eaten.
//
// Threads: a stream of several blocks that give their sizes (xz's threaded format) goes to
// liblzma's multi-threaded decoder, which decodes them on worker threads, one per core, fewer
// when the memory limits allow no more; every other stream to the single-threaded decoder in
// the caller's thread (choose_decoder says how the two are told apart). Workers read liblzma's
// copy of the input and write its own output buffers, which the caller's thread copies out
// inside lzma_code, so no worker touches the pump's windows after a call returns. lzma_end in
// Quit joins every worker.
#include "decode/decoder_abi.h"

#include <lzma.h>

#include <algorithm>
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

// All a decoding may hold: this state, the bytes held while choosing, and liblzma's memory.
constexpr uint64_t MEMORY_CAP = ZIPWALK_DECODER_MEMORY_CAP;
// The most held while choosing: the first block of a stream, which a worker would hold too.
constexpr size_t HELD_CAP = size_t(MEMORY_CAP / 16);
constexpr uint32_t THREADS = ZIPWALK_DECODER_THREADS;
constexpr size_t PENDING_CAP = 65536;

enum Phase {
    CHOOSING, // no decoder yet: the stream's first bytes are looked at, and held if need be
    RUNNING,  // liblzma has more to give or wants input
    FINISHED, // the stream is complete: deliver what is pending, then end with 0
    FAILED,   // deliver what is pending, then eat the input and end with -1
};

struct State {
    lzma_stream strm;
    Phase phase;
    // Bytes consumed while choosing, not yet given to liblzma.
    uint8_t *held;
    size_t held_room, held_len, held_fed;
    // What liblzma unpacked during a call that had to report input: delivered by later calls.
    uint8_t pending[PENDING_CAP];
    size_t pending_pos, pending_len;
};

State *state;

void release_held() {
    std::free(state->held);
    state->held = nullptr;
    state->held_room = state->held_len = state->held_fed = 0;
}

void release_all() {
    if (!state) return;
    lzma_end(&state->strm);
    release_held();
    std::free(state);
    state = nullptr;
}

uint32_t thread_count() {
    uint32_t n = THREADS ? THREADS : lzma_cputhreads();
    return n ? n : 1; // 0: the core count is unknown
}

// What workers' buffers may take: a quarter of the machine's memory, as xz allows its threaded
// decoder by default, and no more than a quarter of the cap, which leaves the rest to the
// blocks that are decoded in the caller's thread when the workers' share is used up.
uint64_t threading_limit(uint64_t hard_limit) {
    uint64_t ram = lzma_physmem();
    uint64_t limit = std::min(MEMORY_CAP / 4, ram ? ram / 4 : MEMORY_CAP / 4);
    return std::min(limit, hard_limit);
}

// The first bytes of the stream: those held, then those offered.
struct View {
    const uint8_t *held, *in;
    size_t held_len, len;
    uint8_t at(size_t i) const { return i < held_len ? held[i] : in[i - held_len]; }
};

constexpr size_t STREAM_HEADER = 12;
constexpr uint8_t XZ_MAGIC[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr uint8_t BLOCK_HAS_COMPRESSED_SIZE = 0x40;

enum Choice { SINGLE, THREADED, LOOK_FURTHER };
struct Decision {
    Choice choice;
    size_t needed; // of LOOK_FURTHER: the bytes to see before choosing
};

// Workers can only help with a second block whose sizes are given: liblzma hands a worker
// nothing else, and starting one costs more than a small stream takes to decode. So the
// threaded decoder gets a stream whose first block gives its compressed size and is followed
// by another block, where the index indicator (0x00) would stand after a lone block's padding
// and check. Everything else goes to the single-threaded decoder: one block, blocks without
// sizes (xz's writers give the sizes of every block or of none), no block, and what is not an
// xz stream, which either decoder rejects alike. A first block longer than HELD_CAP is not
// waited for: liblzma's own limit then decides whether a worker takes it.
Decision choose_decoder(const View &v) {
    for (size_t i = 0; i < sizeof XZ_MAGIC && i < v.len; i++)
        if (v.at(i) != XZ_MAGIC[i]) return {SINGLE, 0};
    if (v.len < STREAM_HEADER + 2) return {LOOK_FURTHER, STREAM_HEADER + 2};
    const uint8_t stream_flags = v.at(7);
    if (v.at(6) != 0 || stream_flags > LZMA_CHECK_ID_MAX) return {SINGLE, 0};
    const uint8_t size_byte = v.at(STREAM_HEADER), block_flags = v.at(STREAM_HEADER + 1);
    if (size_byte == 0 || !(block_flags & BLOCK_HAS_COMPRESSED_SIZE)) return {SINGLE, 0};
    const size_t header_end = STREAM_HEADER + lzma_block_header_size_decode(size_byte);
    if (v.len < header_end) return {LOOK_FURTHER, header_end};
    // The compressed size: a variable-length integer after the flags, 7 bits a byte.
    lzma_vli compressed = 0;
    bool complete = false;
    for (size_t pos = STREAM_HEADER + 2, shift = 0; !complete && pos < header_end && shift < 63;
         shift += 7) {
        const uint8_t b = v.at(pos++);
        compressed |= lzma_vli(b & 0x7F) << shift;
        complete = !(b & 0x80);
    }
    if (!complete || compressed == 0) return {SINGLE, 0}; // damaged: the decoder says so
    if (compressed > HELD_CAP) return {THREADED, 0};
    const size_t check = lzma_check_size(lzma_check(stream_flags));
    const size_t block_end = header_end + ((size_t(compressed) + 3) & ~size_t{3}) + check;
    if (block_end + 1 > HELD_CAP) return {THREADED, 0};
    if (v.len <= block_end) return {LOOK_FURTHER, block_end + 1};
    return {v.at(block_end) == 0x00 ? SINGLE : THREADED, 0};
}

bool start_decoder(Choice choice) {
    // The held bytes stay until liblzma has them, so they count against the cap.
    const uint64_t limit = MEMORY_CAP - sizeof(State) - state->held_room;
    lzma_ret ret;
    if (choice == THREADED) {
        lzma_mt mt = {};
        mt.threads = thread_count();
        // Over the hard limit a decoding fails; over the threading limit, liblzma takes fewer
        // threads, down to decoding in the caller's thread.
        mt.memlimit_stop = limit;
        mt.memlimit_threading = threading_limit(limit);
        ret = lzma_stream_decoder_mt(&state->strm, &mt);
    } else {
        ret = lzma_stream_decoder(&state->strm, limit, 0);
    }
    return ret == LZMA_OK;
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

// Holds the whole offer, all of it before the point the choice needs to see. The room grows
// only when that point lies beyond it: offers of a byte or two would otherwise each reallocate,
// which a sanitizer's allocator does by copying everything held.
int32_t hold(const uint8_t *in, int32_t *in_count, size_t needed) {
    if (needed > state->held_room) {
        uint8_t *grown = static_cast<uint8_t *>(std::realloc(state->held, needed));
        if (!grown) {
            release_held();
            state->phase = FAILED;
            return 1;
        }
        state->held = grown;
        state->held_room = needed;
    }
    std::memcpy(state->held + state->held_len, in, size_t(*in_count));
    state->held_len += size_t(*in_count);
    return 1;
}

// Looks at the first bytes until the choice is made, then starts that decoder. Returns 1 when
// the offer was held, 0 when the decoder runs (or failed to start) and this call goes on.
int32_t choose(const uint8_t *in, int32_t *in_count) {
    View v = {state->held, in, state->held_len, state->held_len + size_t(*in_count)};
    Decision d = choose_decoder(v);
    if (d.choice == LOOK_FURTHER && *in_count > 0) return hold(in, in_count, d.needed);
    // A stream that ends before the choice is cut short: the single decoder reports it.
    state->phase = start_decoder(d.choice == THREADED ? THREADED : SINGLE) ? RUNNING : FAILED;
    return 0;
}

// Gives liblzma the held bytes, its output going to the pending buffer, until it has them all
// or gives something back.
int32_t feed_held(uint8_t *out, int32_t *out_count) {
    size_t made = 0;
    while (made == 0 && state->held_fed < state->held_len && state->phase == RUNNING) {
        size_t taken = state->held_len - state->held_fed;
        made = PENDING_CAP;
        code(state->held + state->held_fed, &taken, state->pending, &made, LZMA_RUN);
        state->held_fed += taken;
        if (taken == 0 && made == 0) break;
    }
    state->pending_pos = 0;
    state->pending_len = made;
    if (state->held_fed == state->held_len || state->phase != RUNNING) release_held();
    return deliver_pending(out, out_count);
}

} // namespace

extern "C" int32_t depmp_Init(void) {
    release_all();
    // liblzma starts at the first bytes, once they show which of its decoders fits.
    state = static_cast<State *>(std::calloc(1, sizeof(State)));
    if (!state) return 1;
    state->strm = LZMA_STREAM_INIT;
    state->phase = CHOOSING;
    return 0;
}

extern "C" int32_t depmp_Decompress(const uint8_t *in, int32_t *in_count, uint8_t *out,
                                    int32_t *out_count) {
    if (!state) {
        *out_count = 0;
        return -1;
    }
    if (state->phase == CHOOSING && choose(in, in_count) == 1) return 1;
    if (state->pending_pos < state->pending_len) return deliver_pending(out, out_count);
    if (state->held) return feed_held(out, out_count);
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
