// Method 95: xz through liblzma's stream decoder, every stream of the data. liblzma ends a stream
// at its footer's last byte; the bytes after it decide whether another stream follows, else the
// decoding ends before them. Stream padding (groups of four zero bytes) after a stream is taken,
// as xz takes it, between streams and at the end of the data.
#include "decode/builtin.h"
#include "decode/builtin/liblzma_step.h"
#include "decode/builtin/step_answer.h"

#include <lzma.h>

#include <cstring>

namespace {

constexpr uint8_t XZ_MAGIC[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr int32_t PADDING_GROUP = 4;
// liblzma counts its own tables with the dictionary; the next dictionary size after 1 GiB is
// 1.5 GiB, so this allowance leaves exactly 1 GiB the largest accepted.
constexpr uint64_t MEMORY_LIMIT = BUILTIN_MEMORY_CAP + (uint64_t{1} << 20);

lzma_stream stream;
Progress progress;

// Starts (or starts again, reusing its memory) the decoder for one stream.
void start_stream() {
    if (lzma_stream_decoder(&stream, MEMORY_LIMIT, 0) != LZMA_OK) progress.failed = true;
}

int32_t xz_init_for_entry(const LocalFileHeader *) {
    stream = LZMA_STREAM_INIT;
    progress = {};
    start_stream();
    return 0;
}

// Whether the offered bytes begin another stream.
NextFrame next_stream(const uint8_t *in, int32_t in_count) {
    static constexpr uint8_t WHOLE[sizeof XZ_MAGIC] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return frame_magic_at(in, in_count, XZ_MAGIC, WHOLE, sizeof XZ_MAGIC);
}

// The stream padding that begins the offered bytes: its whole groups of four zero bytes, or -1
// where the offer ends before a group that so far holds only zeros.
int32_t padding_at(const uint8_t *in, int32_t in_count) {
    int32_t padding = 0;
    while (padding < in_count && in[padding] == 0)
        padding++;
    if (padding == in_count && padding % PADDING_GROUP != 0) return -1;
    return padding - padding % PADDING_GROUP;
}

int32_t xz_decompress(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
    if (progress.ended && progress.unreported == 0 && *in_count > 0) {
        const int32_t padding = padding_at(in, *in_count);
        if (padding < 0) return answer_show_more(in_count, out_count);
        if (padding > 0) { // it belongs to the data, as the stream before it does
            *in_count = padding;
            *out_count = 0;
            return 1;
        }
        const NextFrame next = next_stream(in, *in_count);
        if (next == NextFrame::TooFewToTell) return answer_show_more(in_count, out_count);
        if (next == NextFrame::Follows) {
            progress.ended = false;
            start_stream();
        }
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
