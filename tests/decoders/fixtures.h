// Fixtures made at test time: generated files and images, and what cjpeg, wrjpgcom, cjxl and
// xz make of them. Generation is seeded, so every run sees the same bytes.
#pragma once

#include "decoder_pump.h"

#include <string>
#include <vector>

// Bytes that do not compress.
Bytes noise(size_t n, uint32_t seed);
// Bytes that compress well, like text.
Bytes text(size_t n);
// A binary PPM (colour) or PGM (grey) image with gradients and a little noise, so that its
// JPEG is of a realistic size.
Bytes image(int width, int height, bool grey);

// Runs a shell command in which {in} names a file holding `input` and {out} a file to read back
// afterwards; the files have the given names (some tools go by the extension). A tool that fails
// fails the test and gives back nothing.
Bytes run_tool(const std::string &command, const Bytes &input, const std::string &in_name = "in",
               const std::string &out_name = "out");

Bytes xz(const Bytes &original, const std::string &options = "");
// One block of an xz stream as `xz --list` sees it: where it starts in the stream and in the
// original, its size in the stream, and whether its header gives both sizes (which the
// multi-threaded decoder needs to hand the block to a worker).
struct XzBlock {
    size_t start, original_start, size;
    bool sizes_in_header;
};
std::vector<XzBlock> xz_blocks(const Bytes &stream);
Bytes cjpeg(const Bytes &image, const std::string &options);
// The JPEG XL file of a lossless JPEG transcode, which keeps what is needed to rebuild the JPEG.
Bytes transcode(const Bytes &jpeg);

// Copies of `data`: cut to its first n bytes, or with the byte at `at` inverted.
Bytes cut(const Bytes &data, size_t n);
Bytes flipped(const Bytes &data, size_t at);
bool starts_with(const Bytes &data, const Bytes &prefix);
