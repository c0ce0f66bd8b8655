// A decoder library for the walk fuzz target: decodes by copying, with behaviour chosen by four
// bytes of the fuzz input, and traps on any breach of the caller's side of the contract. It
// checks every offer against the context the pump runs on and the entry's remaining budget, and
// works out by itself whether what it wrote is what the archive stored for the entry.
#pragma once

#include "check.h"
#include "coro/coro.h"
#include "support/reference_crc32.h"
#include "zip/little_endian.h"
#include "zip/zip.h"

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
// The whole input as the walk reads it, for a look at what follows an entry.
inline const uint8_t *whole_input;
inline size_t whole_padding, whole_size; // zero bytes in front, then whole_size of whole_input
// Set while one decoding runs: no second Init may come before its Quit.
inline bool any_decoding_active;
// Set when a decoding was refused, ended negative, broke the contract, or wrote other bytes than
// the archive stored: the run must give 7.
inline bool any_decoding_failed;

// The byte at stream position at, or -1 past the end.
inline int input_byte(uint64_t at) {
    if (at >= whole_padding + whole_size) return -1;
    return at < whole_padding ? 0 : whole_input[at - whole_padding];
}
// A little-endian field at stream position at, 0xFF for each byte past the end.
inline uint64_t input_field(uint64_t at, int width) {
    uint64_t v = 0;
    for (int k = 0; k < width; k++)
        v |= uint64_t(uint8_t(input_byte(at + k))) << 8 * k;
    return v;
}

// Whether a decoding that wrote count bytes of this CRC-32 from an entry whose sizes follow its
// data matches the data descriptor that closes it: the first record the scan finds from the
// stream position `from` on, if it is one. Nothing else stored: a match.
inline bool matches_closing_descriptor(uint64_t from, uint64_t data_start, bool zip64, uint32_t crc,
                                       uint64_t count) {
    uint64_t at = from;
    uint32_t window = 0;
    for (int seen = 0;; at++, seen++) {
        int b = input_byte(at);
        if (b < 0) return true;
        window = window >> 8 | uint32_t(b) << 24;
        if (seen >= 3 && is_record_signature(window)) break;
    }
    if (window != DATA_DESCRIPTOR_SIGNATURE) return true;
    const uint64_t sig = at - 3;
    const uint32_t a = uint32_t(input_field(sig + 8, 4)), b = uint32_t(input_field(sig + 12, 4));
    const DescriptorFacts facts = {true, zip64, sig - data_start, a, b};
    DescriptorForm form;
    if (!descriptor_form_is_known(&facts, &form)) {
        uint8_t after_b[12];
        size_t held = 0;
        while (held < 12 && input_byte(sig + 16 + held) >= 0) {
            after_b[held] = uint8_t(input_byte(sig + 16 + held));
            held++;
        }
        form = descriptor_form_after(after_b, held);
    }
    const bool sizes64 = form == DescriptorForm::Sizes64;
    const uint64_t usize = sizes64 ? input_field(sig + 16, 8) : b;
    return crc == uint32_t(input_field(sig + 4, 4)) &&
           (sizes64 ? count : count & 0xFFFFFFFF) == usize;
}

// Whether bytes [at, at + 4) stand in [at, end) and form a record signature.
inline bool record_signature_at(const uint8_t *at, const uint8_t *end) {
    return end - at >= 4 && is_record_signature(u32_at(at, 0));
}

// A streamed entry is offered every byte before the first record signature, up to a block:
// none of the offer begins a signature, and where the offer stops short of the window, a
// signature follows, or bytes that may still begin one while more input may come.
inline void check_streamed_offer(const StreamContext *ctx, int32_t offered) {
    const uint8_t *in = ctx->in_cur, *end = ctx->in_end;
    for (int32_t i = 0; i < offered; i++)
        CHECK(!record_signature_at(in + i, end));
    const uint8_t *rest = in + offered;
    if (rest == end || offered == static_cast<int32_t>(IN_BUF_SIZE)) return;
    if (record_signature_at(rest, end)) return;
    CHECK(!ctx->in_eof && end - rest < 4 && rest[0] == 0x50);
    if (end - rest >= 2) CHECK(rest[1] == 0x4B);
}

struct CopyDecoder {
    const StreamContext *ctx;
    uint16_t method;
    CopyConfig config;
    bool active, over, streamed;
    uint64_t budget_left, consumed;
    // What the archive stored of the bytes, where it did so ahead of the data.
    bool stored_known, has_size, zip64;
    uint32_t stored_crc;
    uint64_t stored_size, data_start;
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
        CHECK(ctx->record.local.method == method);
        if (config.refuse) return any_decoding_failed = true, 1;
        active = any_decoding_active = true;
        over = false;
        EntryData data = entry_data(&ctx->record.local);
        budget_left = data.length;
        streamed = is_streamed(&ctx->record.local, &data);
        zip64 = data.zip64;
        data_start = stream_position(ctx);
        const LocalFileHeader &h = ctx->record.local;
        stored_known = !(h.flags & 8);
        stored_crc = h.crc32;
        has_size = true;
        stored_size = h.uSize;
        if (h.uSize == 0xFFFFFFFF) {
            uint16_t block_size;
            const uint8_t *block = find_zip64_block(&h, &block_size);
            has_size = block != nullptr;
            stored_size = block ? u64_at(block, 0) : 0;
        }
        has_size = has_size && stored_known;
        crc = 0;
        written = 0;
        consumed = 0;
        pending_at = pending_length = 0;
        started++;
        return 0;
    }

    int32_t quit() {
        CHECK(active);
        active = any_decoding_active = false;
        quits++;
        return 0;
    }

    int32_t decompress(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
        CHECK(active && !over);
        const int32_t in_offered = *in_count, out_offered = *out_count;
        CHECK(in_offered >= 0 && in_offered <= static_cast<int32_t>(IN_BUF_SIZE));
        // The offer: exactly the window, up to a block, as far as the entry's budget reaches.
        CHECK(in == ctx->in_cur && out == ctx->out_cur);
        uint64_t window = static_cast<uint64_t>(ctx->in_end - ctx->in_cur);
        if (streamed) {
            check_streamed_offer(ctx, in_offered);
        } else {
            CHECK(static_cast<uint64_t>(in_offered) ==
                  std::min({window, budget_left, uint64_t{IN_BUF_SIZE}}));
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
            const uint64_t room = has_size ? stored_size - written : UINT64_MAX;
            const size_t kept = static_cast<size_t>(std::min<uint64_t>(uint64_t(n), room));
            decoded_by_libraries.insert(decoded_by_libraries.end(), out, out + kept);
            crc = reference_crc32(crc, out, kept);
            written += kept;
            if (kept < size_t(n)) over = any_decoding_failed = true;
            return config.more_result;
        }
        bool stop_reached = config.stop && consumed >= config.stop;
        if (stop_reached || in_offered == 0) {
            over = true;
            *out_count = 0;
            if (config.end_result < 0) any_decoding_failed = true;
            if (config.end_result == 0 && !bytes_match()) any_decoding_failed = true;
            return config.end_result;
        }
        int32_t n = std::min(in_offered, config.take);
        std::memcpy(pending, in, static_cast<size_t>(n));
        pending_at = 0;
        pending_length = n;
        consumed += static_cast<uint64_t>(n);
        if (!streamed) budget_left -= static_cast<uint64_t>(n);
        *in_count = n;
        return 1;
    }

    // At the end with 0: the bytes written against those stored for the entry.
    bool bytes_match() const {
        if (stored_known) return crc == stored_crc && (!has_size || written == stored_size);
        // The scan goes on where the library stopped taking input.
        return matches_closing_descriptor(stream_position(ctx), data_start, zip64, crc, written);
    }

    int32_t breach(int32_t in_offered, int32_t out_offered, int32_t *in_count, int32_t *out_count) {
        any_decoding_failed = true; // every breach ends in the pump cutting the decoding off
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
