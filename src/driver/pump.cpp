// The pump loop: answers each yield of the walker with at most one read or one write.
#include "decode/decode.h"
#include "driver/driver.h"

static InputBlock input_block;
static uint8_t output_buffer[OUT_BUF_SIZE];

static void reset_output_window(StreamContext *ctx) {
    ctx->out_cur = output_buffer;
    ctx->out_start = output_buffer;
    ctx->out_end = output_buffer + OUT_BUF_SIZE;
}

static bool flush_output_window(StreamContext *ctx, std::FILE *output) {
    uint32_t length = static_cast<uint32_t>(ctx->out_cur - ctx->out_start);
    if (length == 0) return true;
    return std::fwrite(ctx->out_start, 1, length, output) == length;
}

// After a failed read the input ends there: reading on could hand the walker bytes from beyond
// a gap, so no further read is made. The stream's error mark stays set and says so.
static void read_input(StreamContext *ctx, std::FILE *input) {
    refill_input_window(ctx, &input_block, [input](uint8_t *bytes, size_t size) -> size_t {
        if (std::ferror(input)) return 0;
        return static_cast<uint32_t>(std::fread(bytes, 1, size, input));
    });
}

int pump(StreamContext *ctx, CoroBody body, std::FILE *input, std::FILE *output) {
    ctx->in_cur = nullptr;
    ctx->in_start = nullptr;
    ctx->in_end = nullptr;
    ctx->in_offset = 0;
    ctx->entry_not_decoded = false;
    ctx->in_cut = false;
    ctx->yield_code = YIELD_DONE;
    ctx->in_eof = 0;
    reset_output_window(ctx);

    for (;;) {
        int32_t code = coro_run(ctx, body);
        if (code == YIELD_NEED_INPUT) {
            read_input(ctx, input);
            continue;
        }
        if (!flush_output_window(ctx, output)) {
            decode_abandon();
            return EXIT_WRITE_FAILED;
        }
        if (code != YIELD_NEED_OUTPUT) {
            if (std::ferror(input)) return EXIT_READ_FAILED;
            if (ctx->entry_not_decoded) return EXIT_NOT_DECODED;
            return ctx->in_cut ? EXIT_INPUT_CUT : EXIT_OK;
        }
        reset_output_window(ctx);
    }
}
