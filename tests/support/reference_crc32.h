// The CRC-32 of ZIP, bit by bit: a reference for the tests that shares nothing with the
// program's.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of crc's bytes followed by p[0..n); 0 before any byte.
inline uint32_t reference_crc32(uint32_t crc, const uint8_t *p, size_t n) {
    crc = ~crc;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++)
            crc = crc >> 1 ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}
