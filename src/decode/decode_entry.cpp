// The decoder pump, run inside the coroutine body.
// Each call either consumes input (result 1) or produces output (any other result), so exactly
// one window moves per call, and only by a count the library may legally report. What reaches
// the output window is counted and checksummed there, in the batches the library writes.
#include "decode/decode.h"
#include "zip/little_endian.h"
#include "zip/pair_search.h"
#include "zip/zip.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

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

// The budget as the pump goes through it: the bytes from in_cur known to be the entry's, and
// whether more may lie past them (a streamed entry's, until a record signature stands next, or
// a stored one's, until a descriptor closes the bytes consumed). Those are counted only for a
// budget that ends at a descriptor.
struct BudgetLeft {
    uint64_t known;
    bool open_ended;
    bool to_closing_descriptor;
    uint64_t consumed;
    uint64_t lead; // counted by the descriptor's compressed size before the bytes consumed
};

// Whether a signed data descriptor stands at p (held bytes, at least 4: fewer than LOOK_AHEAD_MAX
// only where the input ends) that may close `count` bytes: the sizes that arrived are lead + count
// and count in its 16- or its 24-byte form, a stored entry's compressed and uncompressed sizes
// being one but for an encryption header. Its CRC-32 decides only whether they are right, once
// the walk reads it. An inner entry's descriptor counts from its own start, so it closes the outer
// one only by chance.
static bool descriptor_may_close(const uint8_t *p, size_t held, uint64_t count, uint64_t lead) {
    uint8_t sizes16[8], sizes24[16];
    const uint64_t compressed = count + lead;
    for (int i = 0; i < 8; i++) {
        const uint64_t size = i < 4 ? compressed : count;
        sizes16[i] = static_cast<uint8_t>(size >> (8 * (i % 4)));
        sizes24[i] = static_cast<uint8_t>(compressed >> (8 * i));
        sizes24[i + 8] = static_cast<uint8_t>(count >> (8 * i));
    }
    if (u32_at(p, 0) != DATA_DESCRIPTOR_SIGNATURE) return false;
    const size_t arrived = held > 8 ? held - 8 : 0; // of the sizes, after signature and CRC-32
    return std::memcmp(p + 8, sizes16, std::min<size_t>(arrived, 8)) == 0 ||
           std::memcmp(p + 8, sizes24, std::min<size_t>(arrived, 16)) == 0;
}

// The bytes from in_cur up to the next descriptor signature, at least one unless a descriptor
// that may close the entry, or the end of input, stands at in_cur; known: none were before.
static BudgetLeft stored_data_ahead(StreamContext *ctx, BudgetLeft left) {
    static constexpr uint8_t SIGNATURE[4] = {0x50, 0x4B, 0x07, 0x08};
    const uint8_t *p = ctx->in_cur, *end = ctx->in_end;
    const uint8_t *at = p;
    for (; (at = find_pk(at, end)) < end; at++) {
        const size_t seen = std::min<size_t>(4, static_cast<size_t>(end - at));
        if (std::memcmp(at, SIGNATURE, seen) == 0) break;
    }
    if (at == end && end > p && end[-1] == 0x50) at = end - 1; // may begin one
    if (at > p) {
        left.known = static_cast<uint64_t>(at - p);
        return left;
    }
    const size_t held = look_ahead(ctx, LOOK_AHEAD_MAX);
    if (held < 4) { // a signature cut by the end of input is data, the last of it
        left.known = held;
        left.open_ended = false;
        ctx->in_cut = true; // and the descriptor that must close it never came
    } else if (descriptor_may_close(ctx->in_cur, held, left.consumed, left.lead)) {
        // Also where the end of input cut it: the walk reads it as a cut descriptor.
        left.open_ended = false;
    } else {
        left.known = 1; // the byte is the entry's data; a signature may begin after it
    }
    return left;
}

// The bytes the next call may be offered, finding more of a streamed entry's where none are known.
static uint64_t budget_ahead(StreamContext *ctx, BudgetLeft *left) {
    if (left->open_ended && left->known == 0) {
        if (left->to_closing_descriptor) {
            *left = stored_data_ahead(ctx, *left);
        } else {
            DataRun run = streamed_data_ahead(ctx);
            left->known = run.length;
            left->open_ended = !run.record_follows;
        }
    }
    return left->known;
}

// Takes what the call wrote into the output window, up to out_limit in all; false when it wrote
// past it.
static bool take_output(StreamContext *ctx, DecodeResult *result, int32_t written,
                        uint64_t out_limit) {
    const uint64_t room = out_limit - result->count;
    const bool within = static_cast<uint64_t>(written) <= room;
    const size_t kept = within ? static_cast<size_t>(written) : static_cast<size_t>(room);
    result->crc32 = libdeflate_crc32(result->crc32, ctx->out_cur, kept);
    result->count += kept;
    ctx->out_cur += kept;
    return within;
}

DecodeResult decode_entry(StreamContext *ctx, const DecoderLibrary *library, EntryBudget budget,
                          uint64_t out_limit) {
    const bool to_closing = budget.kind == EntryBudget::Kind::ToClosingDescriptor;
    const bool streamed = budget.kind == EntryBudget::Kind::ToNextRecord || to_closing;
    BudgetLeft left = {streamed ? 0 : budget.length, streamed, to_closing, 0,
                       to_closing ? budget.length : 0};
    DecodeResult result = {DecodeOutcome::Refused, 0, 0, false};
    const int32_t started =
        library->InitForEntry ? library->InitForEntry(&ctx->record.local) : library->Init();
    if (started != 0) return result;
    in_progress = library;

    result.outcome = DecodeOutcome::Failed;
    int idle_calls = 0;
    // The last call took none of a short offer: it must see more bytes at once (whether another
    // frame follows, say), so the window is made to hold them before the next offer. Only the
    // built-in decoders ask so; the libraries keep the contract they were written to.
    const bool may_ask_to_see_more = library->InitForEntry != nullptr;
    bool show_more = false;
    int32_t shown = 0;
    for (;;) {
        if (ctx->in_cur >= ctx->in_end) coro_yield(ctx, YIELD_NEED_INPUT);
        if (show_more) {
            look_ahead(ctx, LOOK_AHEAD_MAX);
            if (left.open_ended) left.known = 0; // found again over the longer window
        }
        uint64_t in_budget = budget_ahead(ctx, &left);
        uint64_t in_window = static_cast<uint64_t>(ctx->in_end - ctx->in_cur);
        int32_t in_count =
            static_cast<int32_t>(std::min({in_window, in_budget, uint64_t{IN_BUF_SIZE}}));
        // Known bytes of the entry and an empty window: the input ended inside its data.
        if (in_count == 0 && in_budget > 0) ctx->in_cut = true;
        // Where no more can be shown, no more will come.
        if (show_more && in_count <= shown) in_count = 0;

        if (ctx->out_cur >= ctx->out_end) {
            coro_yield(ctx, YIELD_NEED_OUTPUT);
            if (ctx->walk_stopped) break;
        }
        int32_t out_count = static_cast<int32_t>(ctx->out_end - ctx->out_cur);

        const int32_t in_offered = in_count;
        const int32_t out_offered = out_count;
        int32_t code = library->Decompress(ctx->in_cur, &in_count, ctx->out_cur, &out_count);

        bool progress;
        if (code == 1) {
            // Wanting input when none will come, or a count outside what was offered,
            // breaks the contract: stop before the count can move the window.
            if (in_offered == 0 || in_count < 0 || in_count > in_offered) break;
            if (left.to_closing_descriptor) left.consumed += static_cast<uint64_t>(in_count);
            ctx->in_cur += in_count;
            left.known -= static_cast<uint64_t>(in_count);
            progress = in_count > 0;
            show_more = may_ask_to_see_more && !progress && in_offered > 0 &&
                        in_offered < int32_t{LOOK_AHEAD_MAX};
            shown = in_offered;
        } else {
            show_more = false;
            if (out_count < 0 || out_count > out_offered) break;
            if (!take_output(ctx, &result, out_count, out_limit)) {
                result.outcome = DecodeOutcome::Overran;
                break;
            }
            if (code <= 0) {
                if (code == 0) result.outcome = DecodeOutcome::Decoded;
                result.over_memory_cap = library->InitForEntry && code == ANSWER_OVER_MEMORY_CAP;
                break;
            }
            progress = out_count > 0;
        }
        idle_calls = progress ? 0 : idle_calls + 1;
        if (idle_calls >= DECODER_MAX_IDLE_CALLS) break;
    }
    end_decoding(library);
    // It had already failed the check and might never have stopped: the rest of a length budget
    // is skipped, not scanned, since where it stopped was the library's choice.
    if (result.outcome == DecodeOutcome::Overran) skip_bytes(ctx, left.known);
    return result;
}
