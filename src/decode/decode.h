// Entry decoding: the pump that streams one entry's compressed bytes through a decoder library,
// straight from the input window into the output window, yielding for input and for room.
#pragma once

#include "coro/coro.h"

#include <cstdint>

// The three functions of one decoder library (see decoder_abi.h for their contract).
struct DecoderLibrary {
    int32_t (*Init)(void);
    int32_t (*Decompress)(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count);
    int32_t (*Quit)(void);
};

extern const DecoderLibrary MP3_LIBRARY;  // depmp, method 94
extern const DecoderLibrary JPEG_LIBRARY; // dejpg, method 96

// A library that makes this many calls in a row without consuming or writing a byte is stuck.
constexpr int DECODER_MAX_IDLE_CALLS = 64;

// Decodes one entry whose data starts at in_cur, offering the library at most budget bytes.
// false: Init refused, and nothing was consumed or written. true: the decoding ran to its end
// (or broke the contract and was cut off), Quit was called, and in_cur stands at the first byte
// the library did not report consumed.
bool decode_entry(StreamContext *ctx, const DecoderLibrary *library, uint64_t budget);

// Ends the decoding in progress, if any, with its library's Quit. For a driver that stops the run
// while the body is suspended inside decode_entry and will not resume it.
void decode_abandon(void);
