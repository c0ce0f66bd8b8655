// Method 8: raw deflate through zlib's inflate. zlib consumes exactly the stream's bytes, so the
// decoding ends at its last byte; a deflate stream needs no more than zlib's 32 KiB window.
#include "decode/builtin.h"
#include "decode/builtin/step_answer.h"

#include <zlib.h>

namespace {

z_stream stream;
Progress progress;

int32_t inflate_init_for_entry(const LocalFileHeader *) {
    stream = {};
    progress = {};
    // Negative window bits: a raw stream, without zlib's header and trailer.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) progress.failed = true;
    return 0;
}

int32_t inflate_decompress(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
    if (has_answer_left(&progress)) return answer_left(&progress, in_count, out_count);
    stream.next_in = const_cast<Bytef *>(in);
    stream.avail_in = static_cast<uInt>(*in_count);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(*out_count);
    const int result = inflate(&stream, Z_NO_FLUSH);
    // Z_BUF_ERROR only says that nothing could move.
    const Step step = {*in_count - static_cast<int32_t>(stream.avail_in),
                       *out_count - static_cast<int32_t>(stream.avail_out), result == Z_STREAM_END,
                       result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR, false};
    return answer_step(&progress, step, in_count, out_count);
}

int32_t inflate_quit(void) {
    inflateEnd(&stream);
    return 0;
}

} // namespace

const DecoderLibrary DEFLATE_DECODER = {refuse_without_header, inflate_decompress, inflate_quit,
                                        inflate_init_for_entry};
