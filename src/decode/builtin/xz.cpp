// Method 95: xz through liblzma's stream decoder, every stream of the data. liblzma ends a stream
// at its footer's last byte; what the offered bytes show after it decides whether another stream
// follows, else the decoding ends before those bytes. Stream padding between streams is not
// taken: it ends the decoding. liblzma's memory is limited to the cap.
#include "decode/builtin.h"
#include "decode/builtin/liblzma_step.h"
#include "decode/builtin/step_answer.h"

#include <lzma.h>

#include <cstring>

namespace {

constexpr uint8_t XZ_MAGIC[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};

lzma_stream stream;
Progress progress;

// Starts (or starts again, reusing its memory) the decoder for one stream.
void start_stream() {
    if (lzma_stream_decoder(&stream, BUILTIN_MEMORY_CAP, 0) != LZMA_OK) progress.failed = true;
}

int32_t xz_init_for_entry(const LocalFileHeader *) {
    stream = LZMA_STREAM_INIT;
    progress = {};
    start_stream();
    return 0;
}

// Whether the offered bytes begin another stream; too few to tell is none.
bool begins_stream(const uint8_t *in, int32_t in_count) {
    return in_count >= static_cast<int32_t>(sizeof XZ_MAGIC) &&
           std::memcmp(in, XZ_MAGIC, sizeof XZ_MAGIC) == 0;
}

int32_t xz_decompress(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
    if (progress.ended && progress.unreported == 0 && begins_stream(in, *in_count)) {
        progress.ended = false;
        start_stream();
    }
    if (has_answer_left(&progress)) return answer_left(&progress, in_count, out_count);
    const Step step = liblzma_step(&stream, in, *in_count, out, *out_count);
    return answer_step(&progress, step, in_count, out_count);
}

int32_t xz_quit(void) {
    lzma_end(&stream);
    return 0;
}

} // namespace

const DecoderLibrary XZ_DECODER = {refuse_without_header, xz_decompress, xz_quit,
                                   xz_init_for_entry};
