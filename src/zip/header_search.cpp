// The plausible-header test applied to the stream: at a signature the scan took, and as a search
// of bytes a failed entry consumed. Looks at bytes by copying them, going back where they cross
// windows; never decides where to search (the walk does).
#include "zip/little_endian.h"
#include "zip/pair_search.h"
#include "zip/zip.h"

#include <algorithm>

namespace {

// The longest header the test reads: a central header's fixed part and the longest name.
uint8_t header_bytes[4 + CENTRAL_HEADER_FIXED + FIELD_BUF_SIZE];

HeaderPlausibility judge(bool central, size_t available) {
    return central ? central_header_plausibility(header_bytes, available)
                   : local_header_plausibility(header_bytes, available);
}

} // namespace

bool plausible_after_signature(StreamContext *ctx, uint32_t signature) {
    const bool central = signature == CENTRAL_HEADER_SIGNATURE;
    const size_t fixed = central ? CENTRAL_HEADER_FIXED : LOCAL_HEADER_FIXED;
    for (size_t i = 0; i < 4; i++)
        header_bytes[i] = static_cast<uint8_t>(signature >> 8 * i);
    // The fixed part settles most places; the name is copied only where it does not.
    size_t got = peek_bytes(ctx, header_bytes + 4, fixed);
    HeaderPlausibility answer = judge(central, 4 + got);
    if (answer == HeaderPlausibility::CannotTellYet && got == fixed) {
        const size_t l_name = u16_at(header_bytes, central ? 28 : 26);
        got = peek_bytes(ctx, header_bytes + 4, fixed + l_name);
        answer = judge(central, 4 + got);
    }
    return answer == HeaderPlausibility::Plausible;
}

bool find_plausible_local_header(StreamContext *ctx, uint64_t until) {
    for (;;) {
        const uint64_t at = stream_position(ctx);
        if (at >= until) return false;
        const size_t held = look_ahead(ctx, 4);
        if (held < 4) { // the input ends before any other signature could
            ctx->in_cur += std::min<uint64_t>(held, until - at);
            return false;
        }
        // A signature may begin at any byte of the window before until.
        uint8_t *const cur = ctx->in_cur;
        const size_t span = static_cast<size_t>(
            std::min<uint64_t>(static_cast<size_t>(ctx->in_end - cur), until - at));
        uint8_t *const limit = cur + span;
        const uint8_t *pair = find_pk(cur, std::min(ctx->in_end, limit + 1));
        if (pair >= limit) {
            // A 0x50 that ends the window may begin a pair with the next one's first byte.
            ctx->in_cur = limit == ctx->in_end && limit[-1] == 0x50 ? limit - 1 : limit;
            continue;
        }
        ctx->in_cur = const_cast<uint8_t *>(pair);
        if (ctx->in_end - pair < 4) continue; // the look-ahead brings the rest
        if (u32_at(pair, 0) != LOCAL_HEADER_SIGNATURE) {
            ctx->in_cur++;
            continue;
        }
        const uint64_t signature_at = at + static_cast<uint64_t>(pair - cur);
        ctx->in_cur += 4;
        if (plausible_after_signature(ctx, LOCAL_HEADER_SIGNATURE))
            return go_back_to(ctx, signature_at);
        // A signature's last bytes begin no other; one that ran past until ends the search there.
        if (stream_position(ctx) > until) {
            go_back_to(ctx, until);
            return false;
        }
    }
}
