// Method 8: raw deflate through zlib's inflate. zlib consumes exactly the stream's bytes, so the
// decoding ends at its last byte; a deflate stream needs no more than zlib's 32 KiB window.
// An entry whose size is stored before its data, whose data the first offer holds whole and
// whose output the window has room for is inflated by one libdeflate call instead, much the
// faster for small entries; where that call fails, zlib takes the same offer from its start and
// decides, so no verdict rests on libdeflate alone.
#include "decode/builtin.h"
#include "decode/builtin/step_answer.h"
#include "zip/zip.h"

#include <libdeflate.h>
#include <zlib.h>

namespace {

z_stream stream;
Progress progress;
// Made once for the run, on the first entry that tries it.
libdeflate_decompressor *whole_decompressor;
bool may_inflate_whole;
uint64_t whole_in, whole_out; // the entry's stored sizes

int32_t inflate_init_for_entry(const LocalFileHeader *local) {
    stream = {};
    progress = {};
    // Negative window bits: a raw stream, without zlib's header and trailer.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) progress.failed = true;
    const StoredBytes stored = stored_before_data(local);
    whole_in = entry_data(local).length;
    whole_out = stored.size;
    may_inflate_whole = stored.known && stored.has_size && whole_in > 0 &&
                        whole_in <= IN_BUF_SIZE && whole_out <= OUT_BUF_SIZE;
    return 0;
}

// The first offer, inflated at once where it holds the entry's data whole: false where it does
// not, or libdeflate could not inflate it into the stored size.
bool inflated_whole(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count,
                    int32_t *answer) {
    may_inflate_whole = false;
    if (static_cast<uint64_t>(*in_count) != whole_in ||
        static_cast<uint64_t>(*out_count) < whole_out)
        return false;
    if (!whole_decompressor) whole_decompressor = libdeflate_alloc_decompressor();
    size_t consumed = 0, written = 0;
    if (!whole_decompressor ||
        libdeflate_deflate_decompress_ex(whole_decompressor, in, whole_in, out, whole_out,
                                         &consumed, &written) != LIBDEFLATE_SUCCESS)
        return false;
    const Step step = {static_cast<int32_t>(consumed), static_cast<int32_t>(written), true, false,
                       false};
    *answer = answer_step(&progress, step, in_count, out_count);
    return true;
}

int32_t inflate_decompress(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
    if (has_answer_left(&progress)) return answer_left(&progress, in_count, out_count);
    int32_t answer = 0;
    if (may_inflate_whole && inflated_whole(in, in_count, out, out_count, &answer)) return answer;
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
