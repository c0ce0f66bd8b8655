// The search for the pair 0x50 0x4B that every signature begins with: the scan's fast path over
// bytes that cannot end a signature. Vector code where the target has it (SSE2, NEON), plain code
// otherwise; the plain loop also finishes what the vector loop leaves.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#if defined(__ARM_NEON)
// Four bits per byte of a comparison result, in byte order: NEON has no byte-mask move, and
// narrowing each 16-bit lane by a shift of 4 keeps a nibble of each byte.
inline uint64_t neon_nibble_mask(uint8x16_t matches) {
    uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(matches), 4);
    return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0);
}
#endif

// The first place in [p, end) where 0x50 0x4B stand with both bytes before end, or end.
// Kept out of line: inlined into the walk, whose calls clobber the vector registers, the two
// constants became memory operands, a load each per compare, and the loop bound on loads.
[[gnu::noinline]] inline const uint8_t *find_pk(const uint8_t *p, const uint8_t *end) {
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(0x50);
    const __m128i second = _mm_set1_epi8(0x4B);
    for (; end - p >= 33; p += 32) {
        __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
        __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
        __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 17));
        __m128i pair0 = _mm_and_si128(_mm_cmpeq_epi8(a0, first), _mm_cmpeq_epi8(b0, second));
        __m128i pair1 = _mm_and_si128(_mm_cmpeq_epi8(a1, first), _mm_cmpeq_epi8(b1, second));
        uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(pair0)) |
                        static_cast<uint32_t>(_mm_movemask_epi8(pair1)) << 16;
        if (mask != 0) return p + std::countr_zero(mask);
    }
#elif defined(__ARM_NEON)
    const uint8x16_t first = vdupq_n_u8(0x50);
    const uint8x16_t second = vdupq_n_u8(0x4B);
    for (; end - p >= 33; p += 32) {
        uint8x16_t pair0 =
            vandq_u8(vceqq_u8(vld1q_u8(p), first), vceqq_u8(vld1q_u8(p + 1), second));
        uint8x16_t pair1 =
            vandq_u8(vceqq_u8(vld1q_u8(p + 16), first), vceqq_u8(vld1q_u8(p + 17), second));
        // One test for both halves; the rare hit then finds its byte.
        if (neon_nibble_mask(vorrq_u8(pair0, pair1)) == 0) continue;
        uint64_t mask0 = neon_nibble_mask(pair0);
        if (mask0 != 0) return p + std::countr_zero(mask0) / 4;
        return p + 16 + std::countr_zero(neon_nibble_mask(pair1)) / 4;
    }
#endif
    for (; end - p >= 2; p++) {
        if (p[0] == 0x50 && p[1] == 0x4B) return p;
    }
    return end;
}
