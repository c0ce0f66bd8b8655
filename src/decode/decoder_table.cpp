// The table from method number to decoder: the two libraries, bound when the program starts,
// and the decoders built in.
#include "decode/builtin.h"
#include "decode/decode.h"

#include <iterator>

// clang-format off
static const DecoderRow LIBRARY_ROWS[] = {
    // method  decoder          a streamed entry's data ends at
    {94,       &MP3_LIBRARY,    StreamedEnd::NextRecord},
    {96,       &JPEG_LIBRARY,   StreamedEnd::NextRecord},
};
static const DecoderRow BUILT_IN_ROWS[] = {
    {0,        &STORED_DECODER, StreamedEnd::ClosingDescriptor},
    {8,        &DEFLATE_DECODER, StreamedEnd::DecoderEnd},
    {9,        &DEFLATE64_DECODER, StreamedEnd::DecoderEnd},
    {12,       &BZIP2_DECODER,  StreamedEnd::DecoderEnd},
    {14,       &LZMA_DECODER,   StreamedEnd::DecoderEndIfMarked},
    {93,       &ZSTD_DECODER,   StreamedEnd::DecoderEnd},
    {95,       &XZ_DECODER,     StreamedEnd::DecoderEnd},
};
// clang-format on

const DecoderRow *decoder_row(uint16_t method, bool every_method) {
    for (const DecoderRow &row : LIBRARY_ROWS)
        if (row.method == method) return &row;
    if (!every_method) return nullptr;
    for (const DecoderRow &row : BUILT_IN_ROWS)
        if (row.method == method) return &row;
    return nullptr;
}
