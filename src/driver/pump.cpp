// The pump loop: answers each yield of the walker with at most one read or one write, and a
// go-back with a seek or a replay of the latest input.
#include "decode/decode.h"
#include "decode/decrypt.h"
#include "driver/driver.h"
#include "driver/entry_files.h"
#include "driver/entry_finish.h"
#include "driver/password.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

static InputBlock input_block;
static uint8_t output_buffer[OUT_BUF_SIZE];
// Written only in extract mode over an input that cannot be read again: its pages are never
// touched for a file or in modes d and x, so they cost no memory there.
static uint8_t replay_ring[REPLAY_MAX];
static InputSource input_source;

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

// Whether the input is a regular file, which a go-back reads again, and where its stream
// began: standard input may come in partly read. Anything else (a pipe, a terminal) is read
// once. Asked only when needed, so that modes d and x make no call they did not make before.
static bool seek_checked;
static int64_t file_offset_at_start;

static bool reads_again(std::FILE *input) {
#ifdef _WIN32
    const intptr_t handle = _get_osfhandle(_fileno(input));
    if (handle == -1 || GetFileType(reinterpret_cast<HANDLE>(handle)) != FILE_TYPE_DISK)
        return false;
    const int64_t position = _ftelli64(input);
#else
    struct stat status;
    const int descriptor = fileno(input);
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    const int64_t position = ftello(input);
#endif
    file_offset_at_start = position - static_cast<int64_t>(input_source.read_end);
    return position >= 0;
}

static void check_seek(std::FILE *input) {
    if (seek_checked) return;
    seek_checked = true;
    input_source.seekable = reads_again(input);
}

// After a failed read the input ends there: reading on could hand the walker bytes from beyond
// a gap, so no further read is made. The stream's error mark stays set and says so.
static size_t read_file(std::FILE *input, uint8_t *bytes, size_t size) {
    if (std::ferror(input)) return 0;
    const size_t n = std::fread(bytes, 1, size, input);
    if (std::ferror(input)) input_source.failed = true;
    return n;
}

static void read_input(StreamContext *ctx, std::FILE *input) {
    refill_input_window(ctx, &input_block, [input](uint8_t *bytes, size_t size) {
        return take_input(&input_source, bytes, size,
                          [input](uint8_t *to, size_t room) { return read_file(input, to, room); });
    });
}

// The seek discards the stream's buffer, so the next read starts at the offset.
static void go_back_in_input(StreamContext *ctx, std::FILE *input) {
    check_seek(input);
    answer_go_back(
        ctx, &input_block, &input_source,
        [input](uint8_t *bytes, size_t size) { return read_file(input, bytes, size); },
        [input](uint64_t offset) {
            const int64_t at = file_offset_at_start + static_cast<int64_t>(offset);
#ifdef _WIN32
            return _fseeki64(input, at, SEEK_SET) == 0;
#else
            return fseeko(input, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
        });
}

// Only extract mode goes back over a pipe, so only it keeps the ring.
static void start_input_source(std::FILE *input, bool keeps_replay) {
    input_source = {};
    seek_checked = false;
    if (!keeps_replay) return;
    check_seek(input);
    if (!input_source.seekable) {
        input_source.ring = replay_ring;
        input_source.ring_size = REPLAY_MAX;
    }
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
    ctx->go_back_offset = 0;
    ctx->oldest_held = 0;
    ctx->went_back = false;
    ctx->rescued_from = NOT_RESCUED;
    ctx->bytes_not_searched = 0;
    reset_output_window(ctx);
    start_input_source(input, output.entries != nullptr);
    if (output.entries && output.entries->shared)
        output.entries->shared->input_seekable = input_source.seekable;

    for (;;) {
        int32_t code = coro_run(ctx, body);
        if (code == YIELD_NEED_INPUT) {
            read_input(ctx, input);
            continue;
        }
        if (code == YIELD_GO_BACK) {
            go_back_in_input(ctx, input);
            continue;
        }
        if (code == YIELD_NEED_PASSWORD) {
            ask_password();
            continue;
        }
        if (code == YIELD_OPEN_ENTRY) {
            open_entry_file(output.entries);
            continue;
        }
        if (code == YIELD_FINISH_ENTRY) {
            finish_entry_file(output.entries);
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
            if (std::ferror(input) || input_source.failed) return EXIT_READ_FAILED;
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
