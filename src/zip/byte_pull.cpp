// Pulling bytes and byte runs out of the input window, suspending for refills.
// Skips and field copies move through the window in blocks; what they take, and when they
// suspend, is exactly what a loop of single pulls would do.
#include "zip/zip.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

int32_t get_byte_refill(StreamContext *ctx) {
    for (;;) {
        if (ctx->in_cur < ctx->in_end) return *ctx->in_cur++;
        if (ctx->in_eof) return -1;
        coro_yield(ctx, YIELD_NEED_INPUT);
    }
}

// Bytes available in the window, suspending until there are some; 0 means the input has ended.
static size_t window_bytes(StreamContext *ctx) {
    for (;;) {
        if (ctx->in_cur < ctx->in_end) return static_cast<size_t>(ctx->in_end - ctx->in_cur);
        if (ctx->in_eof) return 0;
        coro_yield(ctx, YIELD_NEED_INPUT);
    }
}

size_t look_ahead(StreamContext *ctx, size_t n) {
    assert(n <= LOOK_AHEAD_MAX);
    for (;;) {
        size_t held = static_cast<size_t>(ctx->in_end - ctx->in_cur);
        if (held >= n || ctx->in_eof) return std::min(held, n);
        coro_yield(ctx, YIELD_NEED_INPUT);
    }
}

bool go_back_to(StreamContext *ctx, uint64_t offset) {
    ctx->go_back_offset = offset;
    coro_yield(ctx, YIELD_GO_BACK);
    return ctx->went_back;
}

size_t peek_bytes(StreamContext *ctx, uint8_t *bytes, size_t n) {
    if (static_cast<size_t>(ctx->in_end - ctx->in_cur) >= n) {
        if (n) std::memcpy(bytes, ctx->in_cur, n);
        return n;
    }
    const uint64_t from = stream_position(ctx);
    size_t got = 0;
    while (got < n) {
        const size_t take = std::min(window_bytes(ctx), n - got);
        if (take == 0) break;
        std::memcpy(bytes + got, ctx->in_cur, take);
        ctx->in_cur += take;
        got += take;
    }
    // Bytes this recent are always held again; only a failed read, which ends the run's
    // input anyway, can lose them.
    go_back_to(ctx, from);
    return got;
}

void skip_bytes(StreamContext *ctx, uint64_t n) {
    while (n > 0) {
        size_t take = static_cast<size_t>(std::min<uint64_t>(window_bytes(ctx), n));
        if (take == 0) {
            ctx->in_cut = true;
            return;
        }
        ctx->in_cur += take;
        n -= take;
    }
}

// Where the slot's dirty mark lives, if buffer is one of the record area's field slots.
static uint32_t *slot_dirty_mark(StreamContext *ctx, const uint8_t *buffer) {
    uintptr_t offset =
        reinterpret_cast<uintptr_t>(buffer) - reinterpret_cast<uintptr_t>(ctx->record.local.name);
    if (offset % FIELD_BUF_SIZE != 0 || offset / FIELD_BUF_SIZE >= FIELD_SLOTS) return nullptr;
    return &ctx->record.field_dirty[offset / FIELD_BUF_SIZE];
}

void get_bytes_pulled(StreamContext *ctx, uint8_t *bytes, size_t n) {
    size_t i = 0;
    while (i < n) {
        size_t take = std::min<size_t>(window_bytes(ctx), n - i);
        if (take == 0) {
            std::memset(bytes + i, 0xFF, n - i);
            ctx->in_cut = true;
            return;
        }
        std::memcpy(bytes + i, ctx->in_cur, take);
        ctx->in_cur += take;
        i += take;
    }
}

void get_field_bytes(StreamContext *ctx, uint8_t *buffer, uint16_t n) {
    get_bytes(ctx, buffer, n);
    // Only the bytes an earlier field dirtied need zeroing again; mostly there are none.
    uint32_t *dirty = slot_dirty_mark(ctx, buffer);
    size_t zero_end = dirty ? std::max<size_t>(*dirty, n) : FIELD_BUF_SIZE;
    if (zero_end > n) std::memset(buffer + n, 0, zero_end - n);
    if (dirty) *dirty = n;
}
