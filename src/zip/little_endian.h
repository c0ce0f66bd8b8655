// Little-endian fields built byte by byte from bytes the readers have taken: a record's fixed
// bytes or its extra field. Bytes past the end of input are 0xFF there, so a field cut short
// reads with every higher bit set, as single pulls would give.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint16_t u16_at(const uint8_t *bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

inline uint32_t u32_at(const uint8_t *bytes, size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

inline uint64_t u64_at(const uint8_t *bytes, size_t at) {
    return uint64_t{u32_at(bytes, at)} | uint64_t{u32_at(bytes, at + 4)} << 32;
}
