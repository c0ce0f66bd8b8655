// What one call of a library's streaming function did, turned into the decoder contract's one
// answer per call. Such a call may consume input and write output at once; the contract lets a
// call do only one. Output goes first: the input consumed along with it is reported by the next
// call, which the pump offers the same input again.
#pragma once

#include "decode/decode.h"

#include <cstdint>

// What every built-in decoder may hold of the library's memory.
constexpr uint64_t BUILTIN_MEMORY_CAP = uint64_t{1} << 30;

// The contract's answers, beside 1 (consumed in_count bytes) and ANSWER_OVER_MEMORY_CAP.
constexpr int32_t ANSWER_DONE = 0;
constexpr int32_t ANSWER_MORE = 2;
constexpr int32_t ANSWER_FAILED = -1;

// One decoding as the answers left it.
struct Progress {
    int32_t unreported;   // input consumed during a call that answered with output
    bool ended;           // the library reached the end of its data (of one frame or stream)
    bool failed;          // set-up or data failed: every later call answers ANSWER_FAILED, or
    bool over_memory_cap; // ANSWER_OVER_MEMORY_CAP where the data needs more than the cap
};

// One library call: the bytes it consumed and wrote, and whether it ended or failed.
struct Step {
    int32_t consumed;
    int32_t written;
    bool ended;
    bool failed;
    bool over_memory_cap; // of failed: the library refused what the cap allows it
};

// What the offered bytes say of what follows a frame or stream that ended: another, none, or too
// few to tell. The decoders that go on through frames answer the last by asking to be shown
// more: the pump then looks ahead, or offers none where none can come.
enum class NextFrame : uint8_t { None, TooFewToTell, Follows };

// The bytes at in (n of them) against a magic number's first bytes, each under its mask.
inline NextFrame frame_magic_at(const uint8_t *in, int32_t n, const uint8_t *magic,
                                const uint8_t *mask, int32_t magic_size) {
    const int32_t seen = n < magic_size ? n : magic_size;
    for (int32_t i = 0; i < seen; i++)
        if ((in[i] & mask[i]) != magic[i]) return NextFrame::None;
    if (seen == 0) return NextFrame::None;
    return seen == magic_size ? NextFrame::Follows : NextFrame::TooFewToTell;
}

// Takes none of the offer and asks for a longer one.
inline int32_t answer_show_more(int32_t *in_count, int32_t *out_count) {
    *in_count = 0;
    *out_count = 0;
    return 1;
}

// Built-in decoders start from the local header; without it they refuse.
inline int32_t refuse_without_header(void) {
    return 1;
}

// Marks the decoding failed, for this call and every later one.
inline int32_t answer_failed(Progress *p) {
    p->failed = true;
    return p->over_memory_cap ? ANSWER_OVER_MEMORY_CAP : ANSWER_FAILED;
}
inline int32_t answer_over_memory_cap(Progress *p) {
    p->over_memory_cap = true;
    return answer_failed(p);
}

// Whether earlier calls left the answer to this one, so the library is not called.
inline bool has_answer_left(const Progress *p) {
    return p->unreported > 0 || p->ended || p->failed;
}

// That answer: unreported input first, then the failure or the end.
inline int32_t answer_left(Progress *p, int32_t *in_count, int32_t *out_count) {
    *out_count = 0;
    if (p->failed) return p->over_memory_cap ? ANSWER_OVER_MEMORY_CAP : ANSWER_FAILED;
    if (p->unreported > 0) {
        // The same input comes again, so the unreported bytes lie within the offer.
        if (p->unreported > *in_count) return answer_failed(p);
        *in_count = p->unreported;
        p->unreported = 0;
        return 1;
    }
    return ANSWER_DONE;
}

// The answer to a call in which the library made step s on the offered windows.
inline int32_t answer_step(Progress *p, Step s, int32_t *in_count, int32_t *out_count) {
    *out_count = s.written;
    if (s.failed) return s.over_memory_cap ? answer_over_memory_cap(p) : answer_failed(p);
    p->ended = s.ended;
    if (s.written > 0) {
        p->unreported = s.consumed;
        return ANSWER_MORE;
    }
    if (s.consumed > 0) {
        *in_count = s.consumed;
        return 1;
    }
    if (s.ended) return ANSWER_DONE;
    // Nothing moved: with no input left the data was cut short; otherwise the call is idle,
    // and the pump stops a library that stays so.
    if (*in_count == 0) return answer_failed(p);
    *in_count = 0;
    return 1;
}
