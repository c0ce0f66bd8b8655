// The pump loop: answers each yield of the walker with at most one read or one write.
#include "decode/decode.h"
#include "driver/driver.h"
#include "driver/entry_files.h"

static InputBlock input_block;
static uint8_t output_buffer[OUT_BUF_SIZE];

static void reset_output_window(StreamContext *ctx) {
    ctx->out_cur = output_buffer;
    ctx->out_start = output_buffer;
    ctx->out_end = output_buffer + OUT_BUF_SIZE;
}

// Where the output window goes: the one output file, or extract mode's file of the entry in hand.
struct Output {
    std::FILE *file;
    EntryFiles *entries;
};

static bool flush_output_window(StreamContext *ctx, Output output) {
    uint32_t length = static_cast<uint32_t>(ctx->out_cur - ctx->out_start);
    if (length == 0) return true;
    if (output.entries) return write_entry_file(output.entries, ctx->out_start, length);
    return std::fwrite(ctx->out_start, 1, length, output.file) == length;
}

// After a failed read the input ends there: reading on could hand the walker bytes from beyond
// a gap, so no further read is made. The stream's error mark stays set and says so.
static void read_input(StreamContext *ctx, std::FILE *input) {
    refill_input_window(ctx, &input_block, [input](uint8_t *bytes, size_t size) -> size_t {
        if (std::ferror(input)) return 0;
        return static_cast<uint32_t>(std::fread(bytes, 1, size, input));
    });
}

// A write that failed in extract mode stops the walk rather than the run: the body closes the
// entry in hand and the manifest, and the window's bytes go nowhere from then on.
static int run_pump(StreamContext *ctx, CoroBody body, std::FILE *input, Output output) {
    ctx->in_cur = nullptr;
    ctx->in_start = nullptr;
    ctx->in_end = nullptr;
    ctx->in_offset = 0;
    ctx->entry_not_decoded = false;
    ctx->in_cut = false;
    ctx->walk_stopped = false;
    ctx->yield_code = YIELD_DONE;
    ctx->in_eof = 0;
    reset_output_window(ctx);

    for (;;) {
        int32_t code = coro_run(ctx, body);
        if (code == YIELD_NEED_INPUT) {
            read_input(ctx, input);
            continue;
        }
        if (code == YIELD_OPEN_ENTRY) {
            open_entry_file(output.entries);
            continue;
        }
        if (!ctx->walk_stopped && !flush_output_window(ctx, output)) {
            if (!output.entries) {
                decode_abandon();
                return EXIT_WRITE_FAILED;
            }
            ctx->walk_stopped = true;
        }
        if (code == YIELD_CLOSE_ENTRY) {
            close_entry_file(output.entries);
            if (output.entries->write_error) ctx->walk_stopped = true;
            reset_output_window(ctx);
            continue;
        }
        if (code != YIELD_NEED_OUTPUT) {
            if (ctx->walk_stopped) return EXIT_WRITE_FAILED;
            if (std::ferror(input)) return EXIT_READ_FAILED;
            if (ctx->entry_not_decoded) return EXIT_NOT_DECODED;
            return ctx->in_cut ? EXIT_INPUT_CUT : EXIT_OK;
        }
        reset_output_window(ctx);
    }
}

int pump(StreamContext *ctx, CoroBody body, std::FILE *input, std::FILE *output) {
    return run_pump(ctx, body, input, {output, nullptr});
}

int pump_entries(StreamContext *ctx, CoroBody body, std::FILE *input, EntryFiles *files) {
    return run_pump(ctx, body, input, {nullptr, files});
}
