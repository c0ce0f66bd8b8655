// The listing on standard output. The format tables below say what each line holds, one row
// per formatted print: a printf format and its argument. Our own formatter renders a record's
// rows into one buffer, byte for byte what the prints would give, and writes it with one fwrite.
#include "walk/walk.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

// A row: text, at most one conversion (%i, %u, %04X, %08X, %X, %llu, %llX), text. The argument
// is the field; %i shows its low 32 bits as signed, so 16-bit fields print 0..65535 and 32-bit
// ones of 2^31 and more as negative decimals. The local header's "%s" row stands for its name.
template <typename Record> struct Row {
    std::string_view format;
    uint64_t (*argument)(const Record *);
};

using Local = LocalFileHeader;
using Descriptor = DataDescriptor;
using End = EndOfCentralDir;
using Zip64End = Zip64EndOfCentralDir;

// clang-format off
constexpr Row<int32_t> MODE_LINE[] = {
    {"mode=%i\n",                [](const int32_t *mode) -> uint64_t { return uint32_t(*mode); }},
};

constexpr Row<Local> LOCAL_HEADER[] = {
    {" vers=%i; ",               [](const Local *r) -> uint64_t { return r->vers; }},
    {"flags=%04X; ",             [](const Local *r) -> uint64_t { return r->flags; }},
    {"method=%04X; ",            [](const Local *r) -> uint64_t { return r->method; }},
    {"FileTime=%04X; ",          [](const Local *r) -> uint64_t { return r->FileTime; }},
    {"FileDate=%04X\n",          [](const Local *r) -> uint64_t { return r->FileDate; }},
    {" crc32=%08X; ",            [](const Local *r) -> uint64_t { return r->crc32; }},
    {"cSize=%i; ",               [](const Local *r) -> uint64_t { return r->cSize; }},
    {"uSize=%i; ",               [](const Local *r) -> uint64_t { return r->uSize; }},
    {"l_name=%i; ",              [](const Local *r) -> uint64_t { return r->l_name; }},
    {"l_extra=%i\n",             [](const Local *r) -> uint64_t { return r->l_extra; }},
    {" name[] = ",               nullptr},
    {"\"",                       nullptr},
    {"%s",                       nullptr}, // each of the l_name bytes: "\\x%02X" below 0x20, else "%c"
    {"\"",                       nullptr},
    {"\n",                       nullptr},
};

constexpr Row<Descriptor> DATA_DESCRIPTOR[] = {
    {" crc32=%08X; ",            [](const Descriptor *r) -> uint64_t { return r->crc32; }},
    {"cSize=%i; ",               [](const Descriptor *r) -> uint64_t { return r->cSize; }},
    {"uSize=%i; \n",             [](const Descriptor *r) -> uint64_t { return r->uSize; }},
};

// The 24-byte form of ZIP64 entries: the same line, the sizes 64-bit and unsigned.
constexpr Row<Descriptor> DATA_DESCRIPTOR_64[] = {
    {" crc32=%08X; ",            [](const Descriptor *r) -> uint64_t { return r->crc32; }},
    {"cSize=%llu; ",             [](const Descriptor *r) -> uint64_t { return r->cSize; }},
    {"uSize=%llu; \n",           [](const Descriptor *r) -> uint64_t { return r->uSize; }},
};

// "DirOffs=%X..%X\n" takes two arguments, so it is two rows here: the end is a 32-bit sum,
// and in the ZIP64 record a 64-bit one.
constexpr Row<End> END_OF_CENTRAL_DIR[] = {
    {" DiskNumber=%i; ",         [](const End *r) -> uint64_t { return r->DiskNumber; }},
    {"StartDiskNumber=%i; ",     [](const End *r) -> uint64_t { return r->StartDiskNumber; }},
    {"EntriesOnDisk=%i; ",       [](const End *r) -> uint64_t { return r->EntriesOnDisk; }},
    {"EntriesInDirectory=%i\n",  [](const End *r) -> uint64_t { return r->EntriesInDirectory; }},
    {" DirSize=%i; ",            [](const End *r) -> uint64_t { return r->DirSize; }},
    {"DirOffs=%X",               [](const End *r) -> uint64_t { return r->DirOffset; }},
    {"..%X\n",                   [](const End *r) -> uint64_t { return uint32_t(r->DirOffset + r->DirSize); }},
};

constexpr Row<Zip64End> ZIP64_END_OF_CENTRAL_DIR[] = {
    {" Zip64 DiskNumber=%u; ",   [](const Zip64End *r) -> uint64_t { return r->DiskNumber; }},
    {"StartDiskNumber=%u; ",     [](const Zip64End *r) -> uint64_t { return r->StartDiskNumber; }},
    {"EntriesOnDisk=%llu; ",     [](const Zip64End *r) -> uint64_t { return r->EntriesOnDisk; }},
    {"EntriesInDirectory=%llu\n",[](const Zip64End *r) -> uint64_t { return r->EntriesInDirectory; }},
    {" Zip64 DirSize=%llu; ",    [](const Zip64End *r) -> uint64_t { return r->DirSize; }},
    {"DirOffs=%llX",             [](const Zip64End *r) -> uint64_t { return r->DirOffset; }},
    {"..%llX\n",                 [](const Zip64End *r) -> uint64_t { return r->DirOffset + r->DirSize; }},
};
// clang-format on

// A row's format taken apart when the program is compiled.
struct Format {
    std::string_view before;
    char conversion; // 0 for none, 'i', 'u', 'X' or 's'
    int width;       // the zero-padded width of %04X and %08X, else 0
    bool wide;       // the ll of %llu and %llX: all 64 bits
    std::string_view after;
};

constexpr Format parse(std::string_view format) {
    size_t percent = format.find('%');
    // An empty tail still points into the format: copying from a null pointer is undefined,
    // even for no bytes.
    if (percent == std::string_view::npos)
        return {format, 0, 0, false, format.substr(format.size())};
    size_t at = percent + 1;
    int width = 0;
    if (format[at] == '0') {
        width = format[at + 1] - '0';
        at += 2;
    }
    bool wide = format.substr(at, 2) == "ll";
    if (wide) at += 2;
    return {format.substr(0, percent), format[at], width, wide, format.substr(at + 1)};
}

// The widest text of each conversion; the buffer's bound and the formatter's stores rely on them.
constexpr size_t I32_DECIMAL_MAX = 11; // -2147483648
constexpr size_t U32_DECIMAL_MAX = 10;
constexpr size_t U64_DECIMAL_MAX = 20;
constexpr size_t HEX32_DIGITS = 8; // put_hex stores all eight, whatever the width
constexpr size_t HEX64_DIGITS = 16;
constexpr size_t NAME_MAX_BYTES = 4 * 0xFFFF; // every byte escaped

constexpr size_t widest(Format f) {
    switch (f.conversion) {
    case 'i':
        return I32_DECIMAL_MAX;
    case 'u':
        return f.wide ? U64_DECIMAL_MAX : U32_DECIMAL_MAX;
    case 'X':
        return f.wide ? HEX64_DIGITS : HEX32_DIGITS;
    case 's':
        return NAME_MAX_BYTES;
    default:
        return 0;
    }
}

template <typename Record, size_t N> constexpr size_t longest(const Row<Record> (&rows)[N]) {
    size_t total = 0;
    for (const Row<Record> &row : rows) {
        Format f = parse(row.format);
        total += f.before.size() + widest(f) + f.after.size();
    }
    return total;
}

constexpr size_t LISTING_BUFFER_SIZE = longest(LOCAL_HEADER);
static_assert(longest(END_OF_CENTRAL_DIR) <= LISTING_BUFFER_SIZE);
static_assert(longest(ZIP64_END_OF_CENTRAL_DIR) <= LISTING_BUFFER_SIZE);
static_assert(longest(DATA_DESCRIPTOR_64) <= LISTING_BUFFER_SIZE);

// One record's lines; static, as no frame inside the walk may hold a buffer.
char listing_buffer[LISTING_BUFFER_SIZE];

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

char *put_text(char *out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// %i: the low 32 bits, signed.
char *put_signed(char *out, uint64_t value) {
    return std::to_chars(out, out + I32_DECIMAL_MAX, static_cast<int32_t>(value)).ptr;
}

char *put_unsigned(char *out, uint64_t value) {
    return std::to_chars(out, out + U64_DECIMAL_MAX, value).ptr;
}

// Uppercase digits, at least width of them (at least one), zeros in front. All eight digits of
// the value, moved up so the wanted ones lead, are made at once, one per byte, the highest in
// the first byte; all eight are stored, since the row's room allows eight.
template <int WIDTH> char *put_hex(char *out, uint32_t value) {
    int digits = 8;
    if constexpr (WIDTH < 8) digits = std::max((32 - std::countl_zero(value | 1) + 3) / 4, WIDTH);
    uint32_t v = value << 4 * (8 - digits);
    uint64_t x = v >> 16 | uint64_t{v & 0xFFFF} << 32;
    x = (x >> 8 & 0x000000FF000000FF) | (x & 0x000000FF000000FF) << 16;
    x = (x >> 4 & 0x000F000F000F000F) | (x & 0x000F000F000F000F) << 8;
    uint64_t letters = ((x + 0x0606060606060606) >> 4) & 0x0101010101010101;
    x += 0x3030303030303030 + letters * ('A' - '0' - 10);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &x, 8);
    } else {
        for (int k = 0; k < 8; k++)
            out[k] = static_cast<char>(x >> 8 * k);
    }
    return out + digits;
}

// Bytes below 0x20 as \xNN; every other byte as itself, unescaped and untranslated. Runs of
// sixteen plain bytes are copied as they stand.
char *put_name(char *out, const uint8_t *name, uint32_t length) {
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    for (; i + 16 <= length; i += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(name + i));
        __m128i plain = _mm_cmpeq_epi8(_mm_max_epu8(bytes, space), bytes);
        if (_mm_movemask_epi8(plain) != 0xFFFF) break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
        out += 16;
    }
#elif defined(__ARM_NEON)
    for (; i + 16 <= length; i += 16) {
        uint8x16_t bytes = vld1q_u8(name + i);
        if (vminvq_u8(bytes) < 0x20) break;
        vst1q_u8(reinterpret_cast<uint8_t *>(out), bytes);
        out += 16;
    }
#endif
    for (; i < length; i++) {
        uint8_t byte = name[i];
        if (byte >= 0x20) {
            *out++ = static_cast<char>(byte);
            continue;
        }
        out[0] = '\\';
        out[1] = 'x';
        out[2] = HEX_DIGITS[byte >> 4];
        out[3] = HEX_DIGITS[byte & 0xF];
        out += 4;
    }
    return out;
}

// %llX: the high digits, if any, then the low eight in full.
char *put_hex64(char *out, uint64_t value) {
    uint32_t high = static_cast<uint32_t>(value >> 32);
    if (high == 0) return put_hex<0>(out, static_cast<uint32_t>(value));
    out = put_hex<0>(out, high);
    return put_hex<HEX32_DIGITS>(out, static_cast<uint32_t>(value));
}

template <const auto &ROWS, size_t I, typename Record> char *put_row(char *out, const Record *r) {
    constexpr Format f = parse(ROWS[I].format);
    out = put_text(out, f.before);
    if constexpr (f.conversion == 'i') out = put_signed(out, ROWS[I].argument(r));
    if constexpr (f.conversion == 'u' && f.wide) out = put_unsigned(out, ROWS[I].argument(r));
    if constexpr (f.conversion == 'u' && !f.wide)
        out = put_unsigned(out, static_cast<uint32_t>(ROWS[I].argument(r)));
    if constexpr (f.conversion == 'X' && f.wide) out = put_hex64(out, ROWS[I].argument(r));
    if constexpr (f.conversion == 'X' && !f.wide)
        out = put_hex<f.width>(out, static_cast<uint32_t>(ROWS[I].argument(r)));
    if constexpr (f.conversion == 's') {
        static_assert(std::is_same_v<Record, LocalFileHeader>);
        out = put_name(out, r->name, r->l_name);
    }
    return put_text(out, f.after);
}

template <const auto &ROWS, typename Record, size_t... I>
char *put_rows(char *out, const Record *r, std::index_sequence<I...>) {
    ((out = put_row<ROWS, I>(out, r)), ...);
    return out;
}

// Every row of the table in order, then the one write.
template <const auto &ROWS, typename Record> void print_rows(const Record *r) {
    char *end = put_rows<ROWS>(listing_buffer, r, std::make_index_sequence<std::size(ROWS)>{});
    std::fwrite(listing_buffer, 1, static_cast<size_t>(end - listing_buffer), stdout);
}

} // namespace

void print_mode_line(int32_t mode) {
    print_rows<MODE_LINE>(&mode);
}
void print_local_header(const LocalFileHeader *r) {
    print_rows<LOCAL_HEADER>(r);
}
void print_data_descriptor(const DataDescriptor *r) {
    if (r->form == DescriptorForm::Sizes64) {
        print_rows<DATA_DESCRIPTOR_64>(r);
    } else {
        print_rows<DATA_DESCRIPTOR>(r);
    }
}
void print_end_of_central_dir(const EndOfCentralDir *r) {
    print_rows<END_OF_CENTRAL_DIR>(r);
}
void print_zip64_end_of_central_dir(const Zip64EndOfCentralDir *r) {
    print_rows<ZIP64_END_OF_CENTRAL_DIR>(r);
}
