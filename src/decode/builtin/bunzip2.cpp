// Method 12: one bzip2 stream through libbz2, which consumes exactly its bytes. Its largest
// blocks need a few MiB.
#include "decode/builtin.h"
#include "decode/builtin/step_answer.h"

#include <bzlib.h>

namespace {

bz_stream stream;
Progress progress;

int32_t bunzip2_init_for_entry(const LocalFileHeader *) {
    // Zeroed allocator fields make libbz2 use malloc and free. This also drops any earlier state
    // pointer unfreed, so quit must come between two inits.
    stream = {};
    progress = {};
    // A failed init is kept in progress while the call still returns 0; decompress consults
    // progress before it touches the stream.
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) progress.failed = true;
    return 0;
}

int32_t bunzip2_decompress(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
    if (has_answer_left(&progress)) return answer_left(&progress, in_count, out_count);
    stream.next_in = const_cast<char *>(reinterpret_cast<const char *>(in));
    stream.avail_in = static_cast<unsigned>(*in_count);
    stream.next_out = reinterpret_cast<char *>(out);
    stream.avail_out = static_cast<unsigned>(*out_count);
    const int result = BZ2_bzDecompress(&stream);
    // libbz2 lowers both avail counts as it works, so 100 bytes offered with 30 left means 70
    // consumed.
    const Step step = {*in_count - static_cast<int32_t>(stream.avail_in),
                       *out_count - static_cast<int32_t>(stream.avail_out), result == BZ_STREAM_END,
                       result != BZ_OK && result != BZ_STREAM_END, false};
    return answer_step(&progress, step, in_count, out_count);
}

int32_t bunzip2_quit(void) {
    // After a failed init the state is null, and libbz2 just returns an error, ignored here.
    BZ2_bzDecompressEnd(&stream);
    return 0;
}

} // namespace

const DecoderLibrary BZIP2_DECODER = {refuse_without_header, bunzip2_decompress, bunzip2_quit,
                                      bunzip2_init_for_entry};
