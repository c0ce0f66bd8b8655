// A local header's name as text: UTF-8 by flag bit 11, the Unicode Path block, UTF-8 by its
// bytes, or code page 437. Nothing here judges the text; entry_path makes a path of whatever it
// gets.
#include "extract/entry_path.h"
#include "extract/utf8.h"
#include "zip/little_endian.h"
#include "zip/zip.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

namespace {

// Code page 437's characters for the bytes 0x80-0xFF.
// clang-format off
constexpr uint16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

constexpr uint8_t UNICODE_PATH_VERSION = 1;
constexpr size_t UNICODE_PATH_HEAD = 5; // version and CRC-32

// The UTF-8 name of the first Unicode Path block, if that block is of version 1 and was made
// for the name as stored; data null where there is none.
template <class Header> ExtraBlock unicode_path_name(const Header *rec) {
    const ExtraBlock none = {UNICODE_PATH_EXTRA_TAG, 0, nullptr};
    const ExtraBlock block = find_extra_block(rec->extra, rec->l_extra, UNICODE_PATH_EXTRA_TAG, 0);
    if (!block.data || block.size < UNICODE_PATH_HEAD) return none;
    if (block.data[0] != UNICODE_PATH_VERSION) return none;
    if (u32_at(block.data, 1) != libdeflate_crc32(0, rec->name, rec->l_name)) return none;
    return {block.tag, static_cast<uint16_t>(block.size - UNICODE_PATH_HEAD),
            block.data + UNICODE_PATH_HEAD};
}

size_t copy_bytes(const uint8_t *bytes, size_t n, uint8_t *out, size_t cap) {
    n = std::min(n, cap);
    std::memcpy(out, bytes, n);
    return n;
}

size_t cp437_text(const uint8_t *name, size_t n, uint8_t *out, size_t cap) {
    size_t length = 0;
    for (size_t i = 0; i < n; i++) {
        const uint16_t c = name[i] < 0x80 ? name[i] : CP437_HIGH[name[i] - 0x80];
        const size_t size = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (cap - length < size) break;
        length += utf8_encode_bmp(c, out + length);
    }
    return length;
}

bool is_ascii(const uint8_t *bytes, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (bytes[i] >= 0x80) return false;
    return true;
}

// A central header names its entry by the same rules, from its own flags and extra field.
template <class Header> EntryName name_of(const Header *rec, uint8_t *out, size_t cap) {
    if (rec->flags & FLAG_NAME_IS_UTF8)
        return {copy_bytes(rec->name, rec->l_name, out, cap), NameSource::Utf8Flag};
    const ExtraBlock field = unicode_path_name(rec);
    if (field.data) return {copy_bytes(field.data, field.size, out, cap), NameSource::UnicodePath};
    // Writers that store UTF-8 without flag bit 11 are common, and a code page 437 name with
    // bytes of 0x80 and up is almost never valid UTF-8.
    if (!is_ascii(rec->name, rec->l_name) && is_utf8(rec->name, rec->l_name))
        return {copy_bytes(rec->name, rec->l_name, out, cap), NameSource::ValidUtf8};
    return {cp437_text(rec->name, rec->l_name, out, cap), NameSource::Cp437};
}

} // namespace

EntryName entry_name(const LocalFileHeader *rec, uint8_t *out, size_t cap) {
    return name_of(rec, out, cap);
}
EntryName entry_name(const CentralDirHeader *rec, uint8_t *out, size_t cap) {
    return name_of(rec, out, cap);
}
