// The driver: the command line, the two files, and the pump that answers the walker's yields
// with reads and writes. The only code that touches a file.
#pragma once

#include "coro/coro.h"

#include <cstdio>

constexpr int EXIT_OK = 0;
constexpr int EXIT_USAGE = 1;
constexpr int EXIT_INPUT_UNOPENABLE = 2;
constexpr int EXIT_OUTPUT_UNOPENABLE = 3;
constexpr int EXIT_WRITE_FAILED = 4;
constexpr int EXIT_READ_FAILED = 6;

// Runs body as a coroutine over ctx until it yields YIELD_DONE: one 65536-byte read of input per
// YIELD_NEED_INPUT, one write of the output window per flush, none of length 0. A failed read
// ends the input there, as its end would. Returns EXIT_OK; EXIT_READ_FAILED once the walk is done
// if a read failed; or EXIT_WRITE_FAILED at once when a write of the window comes up short, after
// ending any decoding in progress with its Quit.
int pump(StreamContext *ctx, CoroBody body, std::FILE *input, std::FILE *output);
