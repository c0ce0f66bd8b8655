// Method 93: Zstandard through libzstd's streaming decoder, every frame of the data. A frame ends
// where libzstd says it does; the bytes after it decide whether another (a Zstandard or skippable
// frame) follows, else the decoding ends before them. A window over 1 GiB fails.
#include "decode/builtin.h"
#include "decode/builtin/step_answer.h"

#include <zstd.h>
#include <zstd_errors.h>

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

// Whether the offered bytes begin another frame, a Zstandard or a skippable one (whose magic's
// low four bits are free).
NextFrame next_frame(const uint8_t *in, int32_t in_count) {
    static constexpr uint8_t FRAME[4] = {0x28, 0xB5, 0x2F, 0xFD};
    static constexpr uint8_t SKIPPABLE[4] = {0x50, 0x2A, 0x4D, 0x18};
    static constexpr uint8_t WHOLE[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    static constexpr uint8_t HIGH_NIBBLE[4] = {0xF0, 0xFF, 0xFF, 0xFF};
    static_assert(ZSTD_MAGICNUMBER == 0xFD2FB528 && ZSTD_MAGIC_SKIPPABLE_START == 0x184D2A50 &&
                  ZSTD_MAGIC_SKIPPABLE_MASK == 0xFFFFFFF0);
    const NextFrame frame = frame_magic_at(in, in_count, FRAME, WHOLE, 4);
    return frame != NextFrame::None ? frame
                                    : frame_magic_at(in, in_count, SKIPPABLE, HIGH_NIBBLE, 4);
}

int32_t zstd_decompress(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
    // After a frame, libzstd starts the next one by itself.
    if (progress.ended && progress.unreported == 0) {
        const NextFrame next = next_frame(in, *in_count);
        if (next == NextFrame::TooFewToTell) return answer_show_more(in_count, out_count);
        if (next == NextFrame::Follows) progress.ended = false;
    }
    if (has_answer_left(&progress)) return answer_left(&progress, in_count, out_count);
    ZSTD_inBuffer input = {in, static_cast<size_t>(*in_count), 0};
    ZSTD_outBuffer output = {out, static_cast<size_t>(*out_count), 0};
    // 0: the frame is decoded and all of it delivered.
    const size_t result = ZSTD_decompressStream(context, &output, &input);
    const Step step = {static_cast<int32_t>(input.pos), static_cast<int32_t>(output.pos),
                       result == 0, ZSTD_isError(result) != 0,
                       ZSTD_getErrorCode(result) == ZSTD_error_frameParameter_windowTooLarge};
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
