// The decoders built into the program for the common ZIP methods: stored (0), deflate (8), bzip2
// (12), LZMA (14), Zstandard (93) and xz (95). Each is a short adapter from zlib, libbz2, libzstd
// or liblzma to the decoder contract (decoder_abi.h), started by InitForEntry from the entry's
// local header; Init refuses, since every one needs the header. A decoder ends at the end of its
// own data (stored: when no more input comes) and never consumes a byte past it; damaged or cut
// data, and data that would need more than 1 GiB of the library's memory, end negative. Zstandard
// and xz go on through every frame or stream that the offered bytes show to follow (xz's stream
// padding ends the decoding). State is static: one decoding at a time.
#pragma once

#include "decode/decode.h"

extern const DecoderLibrary STORED_DECODER;
extern const DecoderLibrary DEFLATE_DECODER;
extern const DecoderLibrary BZIP2_DECODER;
extern const DecoderLibrary LZMA_DECODER;
extern const DecoderLibrary ZSTD_DECODER;
extern const DecoderLibrary XZ_DECODER;
