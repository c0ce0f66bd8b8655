// Method 93: Zstandard through libzstd's streaming decoder, every frame of the data. A frame ends
// where libzstd says it does; what the offered bytes show after it decides whether another
// (a Zstandard or skippable frame) follows, else the decoding ends before those bytes. A window
// over 1 GiB fails.
#include "decode/builtin.h"
#include "decode/builtin/step_answer.h"
#include "zip/little_endian.h"

#include <zstd.h>

namespace {

constexpr int WINDOW_LOG_CAP = 30; // 1 GiB

ZSTD_DCtx *context;
Progress progress;

int32_t zstd_init_for_entry(const LocalFileHeader *) {
    progress = {};
    context = ZSTD_createDCtx();
    if (!context ||
        ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, WINDOW_LOG_CAP)))
        progress.failed = true;
    return 0;
}

// Whether the offered bytes begin another frame; too few to tell is none.
bool begins_frame(const uint8_t *in, int32_t in_count) {
    if (in_count < 4) return false;
    const uint32_t magic = u32_at(in, 0);
    return magic == ZSTD_MAGICNUMBER ||
           (magic & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START;
}

int32_t zstd_decompress(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
    // After a frame, libzstd starts the next one by itself.
    if (progress.ended && progress.unreported == 0 && begins_frame(in, *in_count))
        progress.ended = false;
    if (has_answer_left(&progress)) return answer_left(&progress, in_count, out_count);
    ZSTD_inBuffer input = {in, static_cast<size_t>(*in_count), 0};
    ZSTD_outBuffer output = {out, static_cast<size_t>(*out_count), 0};
    // 0: the frame is decoded and all of it delivered.
    const size_t result = ZSTD_decompressStream(context, &output, &input);
    const Step step = {static_cast<int32_t>(input.pos), static_cast<int32_t>(output.pos),
                       result == 0, ZSTD_isError(result) != 0};
    return answer_step(&progress, step, in_count, out_count);
}

int32_t zstd_quit(void) {
    ZSTD_freeDCtx(context);
    context = nullptr;
    return 0;
}

} // namespace

const DecoderLibrary ZSTD_DECODER = {refuse_without_header, zstd_decompress, zstd_quit,
                                     zstd_init_for_entry};
