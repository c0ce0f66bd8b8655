// The decoder pump, run inside the coroutine body.
// Each call either consumes input (result 1) or produces output (any other result), so exactly
// one window moves per call, and only by a count the library may legally report.
#include "decode/decode.h"
#include "zip/zip.h"

#include <algorithm>

// The library whose decoding has begun and not yet been ended, so that a driver giving up on
// the run can still end it with exactly one Quit.
static const DecoderLibrary *in_progress;

static void end_decoding(const DecoderLibrary *library) {
    in_progress = nullptr;
    library->Quit();
}

void decode_abandon(void) {
    if (in_progress) end_decoding(in_progress);
}

// The bytes from in_cur that are a streamed entry's data, at least one unless a record signature
// or the end of input stands at in_cur. Where the window ends in bytes that may begin a signature
// and holds nothing else, it looks at the next bytes first.
static DataRun streamed_data_ahead(StreamContext *ctx) {
    for (;;) {
        DataRun run = streamed_data_run(ctx->in_cur, ctx->in_end, ctx->in_eof != 0);
        if (run.length > 0 || run.record_follows || ctx->in_cur == ctx->in_end) return run;
        look_ahead(ctx, 4);
    }
}

DecodeOutcome decode_entry(StreamContext *ctx, const DecoderLibrary *library, EntryBudget budget) {
    // Bytes of the budget not yet consumed; a streamed entry's are found window by window.
    uint64_t remaining = budget.to_next_record ? 0 : budget.bytes;
    bool at_record = false;
    if (library->Init() != 0) return DecodeOutcome::Refused;
    in_progress = library;

    DecodeOutcome outcome = DecodeOutcome::Failed;
    int idle_calls = 0;
    for (;;) {
        if (ctx->in_cur >= ctx->in_end) coro_yield(ctx, YIELD_NEED_INPUT);
        if (budget.to_next_record && remaining == 0 && !at_record) {
            DataRun run = streamed_data_ahead(ctx);
            remaining = run.length;
            at_record = run.record_follows;
        }
        uint64_t in_window = static_cast<uint64_t>(ctx->in_end - ctx->in_cur);
        int32_t in_count =
            static_cast<int32_t>(std::min({in_window, remaining, uint64_t{IN_BUF_SIZE}}));

        if (ctx->out_cur >= ctx->out_end) coro_yield(ctx, YIELD_NEED_OUTPUT);
        int32_t out_count = static_cast<int32_t>(ctx->out_end - ctx->out_cur);

        const int32_t in_offered = in_count;
        const int32_t out_offered = out_count;
        int32_t result = library->Decompress(ctx->in_cur, &in_count, ctx->out_cur, &out_count);

        bool progress;
        if (result == 1) {
            // Wanting input when none will come, or a count outside what was offered,
            // breaks the contract: stop before the count can move the window.
            if (in_offered == 0 || in_count < 0 || in_count > in_offered) break;
            ctx->in_cur += in_count;
            remaining -= static_cast<uint64_t>(in_count);
            progress = in_count > 0;
        } else {
            if (out_count < 0 || out_count > out_offered) break;
            ctx->out_cur += out_count;
            if (result <= 0) {
                if (result == 0) outcome = DecodeOutcome::Decoded;
                break;
            }
            progress = out_count > 0;
        }
        idle_calls = progress ? 0 : idle_calls + 1;
        if (idle_calls >= DECODER_MAX_IDLE_CALLS) break;
    }
    end_decoding(library);
    return outcome;
}
