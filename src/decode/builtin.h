// The decoders built into the program for the common ZIP methods: stored (0), deflate (8),
// Deflate64 (9), bzip2 (12), LZMA (14), Zstandard (93) and xz (95). Each but Deflate64, an
// inflater of the program's own, is a short adapter from zlib, libbz2, libzstd or liblzma to the
// decoder contract (decoder_abi.h), started by InitForEntry from the entry's local header; Init
// refuses, since every one needs the header. A decoder ends at the end of its own data (stored,
// and LZMA with neither an end marker nor a size: when no more input comes) and never consumes a
// byte past it; damaged or cut data end ANSWER_FAILED, and a dictionary or window over 1 GiB
// ANSWER_OVER_MEMORY_CAP (1 GiB itself is within the cap). Zstandard and xz go on through every
// frame or stream that the bytes after one show to follow, asking to be shown more where too few
// stand in the offer to tell; xz takes its stream padding. State is static: one decoding at a
// time.
#pragma once

#include "decode/decode.h"

extern const DecoderLibrary STORED_DECODER;
extern const DecoderLibrary DEFLATE_DECODER;
extern const DecoderLibrary DEFLATE64_DECODER;
// The Deflate64 inflater with its codes off: plain deflate, to be held against zlib's.
extern const DecoderLibrary DEFLATE64_CODES_OFF_DECODER;
extern const DecoderLibrary BZIP2_DECODER;
extern const DecoderLibrary LZMA_DECODER;
extern const DecoderLibrary ZSTD_DECODER;
extern const DecoderLibrary XZ_DECODER;
