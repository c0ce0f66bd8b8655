// The test of whether a local header begins at a place in bytes already at hand: a pure function
// over its fixed fields and name (the rules are listed in zip.h). Where to search is the caller's.
#include "zip/little_endian.h"
#include "zip/zip.h"

#include <cstring>

namespace {

constexpr size_t LOCAL_HEADER_SIZE = 4 + LOCAL_HEADER_FIXED;

// Version needed: its low byte is the version, from 1.0 (10), the note's earliest, to 6.3 (63),
// its latest; its high byte a host system, of which the note defines 0 to 19.
constexpr uint8_t VERSION_NEEDED_MIN = 10;
constexpr uint8_t VERSION_NEEDED_MAX = 63;
constexpr uint8_t HOST_SYSTEM_MAX = 19;

constexpr uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t FLAG_STRONG_ENCRYPTION = 0x0040;
// Bits 7 to 10 are unused, 12, 14 and 15 reserved.
constexpr uint16_t FLAGS_UNASSIGNED = 0xD780;

constexpr uint16_t METHOD_STORED = 0;

// The methods the note registers, 7, 11, 13, 15 and 17 (reserved) left out; 20 is the early
// number of Zstandard, which some writers still use.
constexpr uint16_t REGISTERED_METHODS[] = {0,  1,  2,  3,  4,  5,  6,  8,  9,  10, 12, 14,
                                           16, 18, 19, 20, 93, 94, 95, 96, 97, 98, 99};
constexpr uint16_t METHOD_LIMIT = 100;
constexpr auto METHOD_IS_REGISTERED = [] {
    std::array<bool, METHOD_LIMIT> registered = {};
    for (uint16_t m : REGISTERED_METHODS)
        registered[m] = true;
    return registered;
}();

constexpr size_t ZIP64_BLOCK_HEAD = 4;
constexpr size_t ZIP64_VALUE_SIZE = 8;

bool fixed_fields_are_plausible(const uint8_t *p) {
    const uint16_t vers = u16_at(p, 4), flags = u16_at(p, 6), method = u16_at(p, 8);
    const uint32_t crc32 = u32_at(p, 14), csize = u32_at(p, 18), usize = u32_at(p, 22);
    const uint16_t l_extra = u16_at(p, 28);

    const uint8_t version = vers & 0xFF;
    if (version < VERSION_NEEDED_MIN || version > VERSION_NEEDED_MAX) return false;
    if (vers >> 8 > HOST_SYSTEM_MAX) return false;
    if (flags & FLAGS_UNASSIGNED) return false;
    if ((flags & FLAG_STRONG_ENCRYPTION) && !(flags & FLAG_ENCRYPTED)) return false;
    if (method >= METHOD_LIMIT || !METHOD_IS_REGISTERED[method]) return false;

    const size_t in_zip64_block = (csize == SIZE_IN_ZIP64_BLOCK) + (usize == SIZE_IN_ZIP64_BLOCK);
    if (in_zip64_block && l_extra < ZIP64_BLOCK_HEAD + ZIP64_VALUE_SIZE * in_zip64_block)
        return false;
    if (!(flags & FLAG_SIZES_AFTER_DATA)) {
        // Every method turns bytes into at least one byte, and the CRC-32 of no bytes is 0.
        if (csize == 0 && usize != 0) return false;
        if (usize == 0 && crc32 != 0) return false;
    }
    // Writers that put the sizes after the data leave them 0 or write them here too: alike.
    if (method == METHOD_STORED && !(flags & FLAG_ENCRYPTED) && !in_zip64_block && csize != usize)
        return false;
    return true;
}

} // namespace

HeaderPlausibility local_header_plausibility(const uint8_t *p, size_t available) {
    for (size_t i = 0; i < 4 && i < available; i++)
        if (p[i] != (LOCAL_HEADER_SIGNATURE >> 8 * i & 0xFF))
            return HeaderPlausibility::Implausible;
    if (available < LOCAL_HEADER_SIZE) return HeaderPlausibility::CannotTellYet;
    if (!fixed_fields_are_plausible(p)) return HeaderPlausibility::Implausible;

    const uint16_t l_name = u16_at(p, 26);
    if (l_name == 0) return HeaderPlausibility::Implausible;
    if (available - LOCAL_HEADER_SIZE < l_name) return HeaderPlausibility::CannotTellYet;
    if (std::memchr(p + LOCAL_HEADER_SIZE, 0, l_name)) return HeaderPlausibility::Implausible;
    return HeaderPlausibility::Plausible;
}
