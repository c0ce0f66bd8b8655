// The test of whether a local or central header begins at a place in bytes already at hand: a
// pure function over its fixed fields and name (the rules are listed in zip.h); and which records
// the scan takes in bytes whose lengths are not believed. Where to search is the caller's.
#include "zip/little_endian.h"
#include "zip/zip.h"

#include <cstring>

namespace {

// Where a header kind keeps the fields the test reads, from its signature's first byte: a
// central header puts the version made by in front of the fields it shares with a local one.
struct HeaderLayout {
    uint32_t signature;
    size_t shift; // of the shared fields, against the local header's offsets
    size_t size;  // of the fixed part, signature included; the name follows
};
constexpr HeaderLayout LOCAL_LAYOUT = {LOCAL_HEADER_SIGNATURE, 0, 4 + LOCAL_HEADER_FIXED};
constexpr HeaderLayout CENTRAL_LAYOUT = {CENTRAL_HEADER_SIGNATURE, 2, 4 + CENTRAL_HEADER_FIXED};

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

// p: the local header's fields at their offsets, or a central header's shifted by 2.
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

HeaderPlausibility header_plausibility(const uint8_t *p, size_t available, HeaderLayout layout) {
    for (size_t i = 0; i < 4 && i < available; i++)
        if (p[i] != (layout.signature >> 8 * i & 0xFF)) return HeaderPlausibility::Implausible;
    if (available < layout.size) return HeaderPlausibility::CannotTellYet;
    if (!fixed_fields_are_plausible(p + layout.shift)) return HeaderPlausibility::Implausible;

    const uint16_t l_name = u16_at(p, 26 + layout.shift);
    if (l_name == 0) return HeaderPlausibility::Implausible;
    if (available - layout.size < l_name) return HeaderPlausibility::CannotTellYet;
    if (std::memchr(p + layout.size, 0, l_name)) return HeaderPlausibility::Implausible;
    return HeaderPlausibility::Plausible;
}

} // namespace

HeaderPlausibility local_header_plausibility(const uint8_t *p, size_t available) {
    return header_plausibility(p, available, LOCAL_LAYOUT);
}

HeaderPlausibility central_header_plausibility(const uint8_t *p, size_t available) {
    return header_plausibility(p, available, CENTRAL_LAYOUT);
}

bool taken_where_unproven(RecordKind kind, bool plausible, const RecordKind *latest) {
    switch (kind) {
    case RecordKind::LocalHeader:
    case RecordKind::CentralHeader:
        return plausible;
    case RecordKind::Zip64EndOfCentralDir:
        return latest && *latest == RecordKind::CentralHeader;
    case RecordKind::EndOfCentralDir:
        return latest && (*latest == RecordKind::CentralHeader ||
                          *latest == RecordKind::Zip64EndOfCentralDir);
    case RecordKind::DataDescriptor:
        return latest && *latest == RecordKind::LocalHeader;
    }
    return false;
}
