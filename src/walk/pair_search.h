// The search for the pair 0x50 0x4B that every signature begins with: the scan's fast path over
// bytes that cannot end a signature. Vector code where the target has it, plain code otherwise.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The first place in [p, end) where 0x50 0x4B stand with both bytes before end, or end.
inline const uint8_t *find_pk(const uint8_t *p, const uint8_t *end) {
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
#endif
    for (; end - p >= 2; p++) {
        if (p[0] == 0x50 && p[1] == 0x4B) return p;
    }
    return end;
}
