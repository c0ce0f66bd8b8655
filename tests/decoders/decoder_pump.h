// A stand-in for the program's entry pump: drives one decoder library through its calling
// contract with input and output windows of chosen sizes, and notes any breach of the
// library's side of the contract.
#pragma once

#include "decode/decoder_abi.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct DecoderLibrary {
    int32_t (*init)(void);
    int32_t (*decompress)(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count);
    int32_t (*quit)(void);
};

// The sizes of the input and output windows a test offers, and their part of a test's name.
struct Windows {
    size_t in, out;
};
inline std::string windows_name(Windows w) {
    return "_in" + std::to_string(w.in) + "_out" + std::to_string(w.out);
}

struct Decoding {
    int32_t init = -1;   // Init's result; nothing else happened unless it is 0
    int32_t result = 0;  // the result that ended the decoding
    Bytes output;        // everything the library wrote, in order
    size_t consumed = 0; // input bytes reported consumed
    std::string breach;  // the first breach of the contract, empty if none
};

// Offers `data` as the program does: a window of up to in_window bytes is offered, less what is
// reported consumed, until it is used up; then the next window, and an in-count of 0 once all
// of `data` is consumed. Room comes the same way in windows of out_window bytes. Each window
// lives in a block of its own exact size, freed when the next one comes, so that a sanitizer
// build catches reads past the window and use of old pointers. Quit is called unless Init
// refused; with `stop_after` set, the decoding is abandoned after that many calls. `after_call`,
// if given, runs after every call, before Quit.
Decoding run_decoder(const DecoderLibrary &lib, const Bytes &data, size_t in_window,
                     size_t out_window, size_t stop_after = 0, void (*after_call)() = nullptr);
