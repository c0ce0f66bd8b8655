// A decoder library for the walk fuzz target: decodes by copying, with behaviour chosen by four
// bytes of the fuzz input, and traps on any breach of the caller's side of the contract. It
// checks every offer against the context the pump runs on and the entry's data as the walk model
// (walk_model.h) reads it, and tells the model how its decoding ended.
#pragma once

#include "check.h"
#include "coro/coro.h"
#include "support/reference_crc32.h"
#include "walk_model.h"
#include "zip/records.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

enum class Breach : uint8_t { None, InOver, InNegative, InputAtEnd, Idle, OutOver, OutNegative };

struct CopyConfig {
    bool refuse = false;
    Breach breach = Breach::None;
    int32_t end_result = 0;  // what ends the decoding: 0 or a negative value
    int32_t more_result = 2; // what "more to deliver" is answered with: any value above 1
    bool noisy = false;      // also sets the count the caller must ignore
    int32_t take = 65536, give = 65536;
    uint32_t stop =
        0; // after this many bytes consumed: end (or breach); 0: never (breach: at once)
};

// 1..65536 from one byte: small sizes densely, then up to a whole block.
inline int32_t size_from_byte(uint8_t b) {
    if (b == 0 || b == 255) return 65536;
    return b <= 32 ? b : std::min(65536, (b - 31) * (b - 31));
}

inline CopyConfig copy_config_from(const uint8_t bytes[4]) {
    static const int32_t ends[4] = {0, -1, INT32_MIN, -7};
    static const int32_t mores[4] = {2, 3, 77, INT32_MAX};
    CopyConfig c;
    c.refuse = bytes[0] & 1;
    c.breach = static_cast<Breach>((bytes[0] >> 1 & 7) % 7);
    c.end_result = ends[bytes[0] >> 4 & 3];
    c.more_result = mores[bytes[0] >> 6 & 1 ? 1 + (bytes[3] & 1) * 2 : 0];
    c.noisy = bytes[0] >> 7;
    c.take = size_from_byte(bytes[1]);
    c.give = size_from_byte(bytes[2]);
    c.stop = bytes[3] < 128 ? 0 : static_cast<uint32_t>(bytes[3] - 127) * 37;
    return c;
}

// What every library wrote, in order, up to each entry's stored size: the output must equal it.
inline std::vector<uint8_t> decoded_by_libraries;
// Set while one decoding runs: no second Init may come before its Quit.
inline bool any_decoding_active;
// Set when the walk was given up at a failed write: a decoding may then be ended anywhere.
inline bool walk_abandoned;

// The stream position of the input window's first unread byte.
inline uint64_t window_position(const StreamContext *ctx) {
    return ctx->in_offset + static_cast<uint64_t>(ctx->in_cur - ctx->in_start);
}

// Whether the n bytes at p (1 to 3) may begin a record signature.
inline bool may_begin_signature(const uint8_t *p, size_t n) {
    for (uint32_t signature :
         {LOCAL_HEADER_SIGNATURE, CENTRAL_HEADER_SIGNATURE, END_OF_CENTRAL_DIR_SIGNATURE,
          ZIP64_END_OF_CENTRAL_DIR_SIGNATURE, DATA_DESCRIPTOR_SIGNATURE}) {
        size_t k = 0;
        while (k < n && p[k] == (signature >> 8 * k & 0xFF))
            k++;
        if (k == n) return true;
    }
    return false;
}

// A streamed entry is offered its bytes up to the first record signature (left of them from
// here), up to a block and as far as the window reaches; only where the window ends in bytes that
// may begin a signature, while more input may come, is the offer those bytes shorter, and never
// empty.
inline void check_streamed_offer(const StreamContext *ctx, int32_t offered, uint64_t left) {
    const uint64_t window = static_cast<uint64_t>(ctx->in_end - ctx->in_cur);
    const uint64_t most = std::min({window, left, uint64_t{IN_BUF_SIZE}});
    const uint64_t n = static_cast<uint64_t>(offered);
    CHECK(n <= most);
    if (n == most) return;
    CHECK(n > 0 && !ctx->in_eof && window - n <= 3);
    CHECK(may_begin_signature(ctx->in_cur + n, static_cast<size_t>(window - n)));
}

struct CopyDecoder {
    const StreamContext *ctx;
    uint16_t method;
    CopyConfig config;
    bool active, over;
    ModelEntry entry; // the entry as the walk model reads it
    DecodingEnd end;  // how it ended; Failed until it ends well
    bool ended;
    uint64_t consumed;
    // What reached the output.
    uint32_t crc;
    uint64_t written;
    uint8_t pending[65536];
    int32_t pending_at, pending_length;
    int started, quits;

    void reset(const StreamContext *context, uint16_t entry_method, CopyConfig c) {
        ctx = context;
        method = entry_method;
        config = c;
        active = over = false;
        started = quits = 0;
    }

    int32_t init() {
        CHECK(!any_decoding_active);
        entry = walk_model.next_decoded_entry();
        CHECK(entry.found && entry.method == method);
        CHECK(window_position(ctx) == entry.data_start);
        if (config.refuse) {
            walk_model.decoding_ended(DecodingEnd::Refused, 0, 0, 0);
            return 1;
        }
        active = any_decoding_active = true;
        over = ended = false;
        end = DecodingEnd::Failed;
        crc = 0;
        written = 0;
        consumed = 0;
        pending_at = pending_length = 0;
        started++;
        return 0;
    }

    int32_t quit() {
        CHECK(active);
        // Only a breach, an end of its own, or a write past the stored size ends a decoding.
        CHECK(ended || walk_abandoned);
        active = any_decoding_active = false;
        quits++;
        walk_model.decoding_ended(end, consumed, crc, written);
        return 0;
    }

    int32_t decompress(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
        CHECK(active && !over);
        const int32_t in_offered = *in_count, out_offered = *out_count;
        CHECK(in_offered >= 0 && in_offered <= static_cast<int32_t>(IN_BUF_SIZE));
        // The offer: exactly the window, up to a block, as far as the entry's data reaches.
        CHECK(in == ctx->in_cur && out == ctx->out_cur);
        CHECK(window_position(ctx) == entry.data_start + consumed);
        const uint64_t window = static_cast<uint64_t>(ctx->in_end - ctx->in_cur);
        const uint64_t left = entry.length - consumed;
        if (entry.streamed) {
            check_streamed_offer(ctx, in_offered, left);
        } else {
            CHECK(static_cast<uint64_t>(in_offered) ==
                  std::min({window, left, uint64_t{IN_BUF_SIZE}}));
        }
        CHECK(out_offered >= 1 && out_offered == ctx->out_end - ctx->out_cur);
        CHECK(ctx->out_end - ctx->out_start == static_cast<ptrdiff_t>(OUT_BUF_SIZE));
        if (in_offered > 0) CHECK((in[0] | in[in_offered - 1]) >= 0); // readable, for ASan
        if (config.noisy) *in_count = *out_count = -12345;

        if (config.breach != Breach::None && consumed >= config.stop)
            return breach(in_offered, out_offered, in_count, out_count);
        if (pending_length > 0) {
            int32_t n = std::min({pending_length, config.give, out_offered});
            std::memcpy(out, pending + pending_at, static_cast<size_t>(n));
            pending_at += n;
            pending_length -= n;
            *out_count = n;
            // Past a size stored ahead of the data nothing more is kept, and nothing more asked.
            const uint64_t room = entry.stored_before ? entry.size - written : UINT64_MAX;
            const size_t kept = static_cast<size_t>(std::min<uint64_t>(uint64_t(n), room));
            decoded_by_libraries.insert(decoded_by_libraries.end(), out, out + kept);
            crc = reference_crc32(crc, out, kept);
            written += kept;
            if (kept < size_t(n)) {
                over = ended = true;
                end = DecodingEnd::Overran;
            }
            return config.more_result;
        }
        bool stop_reached = config.stop && consumed >= config.stop;
        if (stop_reached || in_offered == 0) {
            over = ended = true;
            *out_count = 0;
            end = config.end_result == 0 ? DecodingEnd::Decoded : DecodingEnd::Failed;
            return config.end_result;
        }
        int32_t n = std::min(in_offered, config.take);
        // What it takes are the entry's bytes as they stand in the input.
        for (int32_t k = 0; k < n; k++)
            CHECK(in[k] == walk_model.byte_at(entry.data_start + consumed + uint64_t(k)));
        std::memcpy(pending, in, static_cast<size_t>(n));
        pending_at = 0;
        pending_length = n;
        consumed += static_cast<uint64_t>(n);
        *in_count = n;
        return 1;
    }

    int32_t breach(int32_t in_offered, int32_t out_offered, int32_t *in_count, int32_t *out_count) {
        ended = true; // every breach ends in the pump cutting the decoding off
        end = DecodingEnd::Failed;
        switch (config.breach) {
        case Breach::InOver:
            over = true;
            *in_count = in_offered + 1;
            return 1;
        case Breach::InNegative:
            over = true;
            *in_count = -1;
            return 1;
        case Breach::InputAtEnd:
            if (in_offered == 0) {
                over = true;
                *in_count = 0;
                return 1;
            }
            *in_count = 0; // wants more without taking any; the caller cuts it off as idle
            return 1;
        case Breach::Idle:
            *out_count = 0;
            return config.more_result;
        case Breach::OutOver:
            over = true;
            *out_count = out_offered + 1;
            return config.more_result;
        case Breach::OutNegative:
            over = true;
            *out_count = -5;
            return config.end_result;
        case Breach::None:
            break;
        }
        __builtin_trap();
    }
};
