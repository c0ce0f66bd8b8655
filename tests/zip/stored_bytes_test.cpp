// What the archive stored of an entry's uncompressed bytes, and which decoded bytes match it.
#include "support/zip_builder.h"
#include "zip/zip.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Tests what an entry's header or data descriptor says about its uncompressed bytes, and whether a
// decoded CRC-32 and byte count agree with it. header() and zip64_block() build the input,
// stored_before_data and stored_in_descriptor turn it into a StoredBytes, and decoded_bytes_match
// compares. The first test checks the fields of StoredBytes, the second only the final verdict,
// from headers and descriptors alike.
const uint32_t CRC = 0xCAFEF00D;

// All fields not set here are zero, and the CRC-32 is the same in every header. The extra bytes
// must fit the header's fixed array, and l_extra tells the reader how many of them count.
LocalFileHeader header(uint16_t flags, uint32_t usize, const Bytes &extra = {}) {
    LocalFileHeader h = {};
    h.flags = flags;
    h.crc32 = CRC;
    h.uSize = usize;
    h.l_extra = static_cast<uint16_t>(extra.size());
    std::memcpy(h.extra, extra.data(), extra.size());
    return h;
}

// The stated size covers the values alone: two of them give 16, in a block of 20 bytes. Another
// tag makes a block of the same shape that the ZIP64 lookup must pass over.
Bytes zip64_block(std::initializer_list<uint64_t> values, uint16_t tag = 1) {
    Bytes b;
    put16(b, tag);
    put16(b, static_cast<uint16_t>(8 * values.size()));
    for (uint64_t v : values)
        put64(b, v);
    return b;
}

TEST(StoredBytes, AheadOfTheDataTheHeaderOrItsZip64BlockSaysWhatTheBytesMustBe) {
    struct Case {
        const char *what;
        LocalFileHeader header;
        bool known, has_size;
        uint64_t size;
    };
    // Static, since eight headers with their large arrays would take about 1 MiB of stack. The
    // block counts only when uSize is 0xFFFFFFFF: a uSize of 12 stands even beside a block that
    // says 99.
    static const Case cases[] = {
        {"crc32 and uSize", header(0, 1000), true, true, 1000},
        {"a uSize of 0", header(0, 0), true, true, 0},
        {"0xFFFFFFFF: the block's first value", header(0, 0xFFFFFFFF, zip64_block({5000000000, 7})),
         true, true, 5000000000},
        {"0xFFFFFFFF without a block: that size", header(0, 0xFFFFFFFF), true, true, 0xFFFFFFFF},
        {"0xFFFFFFFF and only another block", header(0, 0xFFFFFFFF, zip64_block({9}, 0x5455)), true,
         true, 0xFFFFFFFF},
        {"a block beside a real uSize", header(0, 12, zip64_block({99, 99})), true, true, 12},
        {"0xFFFFFFFF: a block under 8 bytes is passed over",
         header(0, 0xFFFFFFFF, cat({extra_block(1, {1, 2, 3, 4}), zip64_block({5000000000})})),
         true, true, 5000000000},
        {"flag bit 3: nothing before the data", header(8, 1000), false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StoredBytes stored = stored_before_data(&c.header);
        EXPECT_EQ(stored.known, c.known);
        // When nothing is known the other fields carry no promise, so they are not compared.
        if (!c.known) continue;
        EXPECT_EQ(stored.crc32, CRC);
        EXPECT_EQ(stored.has_size, c.has_size);
        if (c.has_size) {
            EXPECT_EQ(stored.size, c.size);
        }
    }
}

TEST(StoredBytes, DecodedBytesMatchOnlyTheStoredCrcAndSize) {
    // Headers hold two 64 KiB fields: static, off the test's stack.
    static const LocalFileHeader headers[] = {header(0, 1000), header(0, 0xFFFFFFFF),
                                              header(8, 1000)};
    const StoredBytes sized = stored_before_data(&headers[0]);
    // With no extra field to look in, 0xFFFFFFFF stands as the size itself: a count of 123456
    // fails and 4294967295 matches.
    const StoredBytes unsized = stored_before_data(&headers[1]);
    const StoredBytes nothing = stored_before_data(&headers[2]);
    DataDescriptor d16 = {0, CRC, 10, 1000, DescriptorForm::Sizes32, true};
    DataDescriptor d24 = {0, CRC, 10, (uint64_t{1} << 32) + 1000, DescriptorForm::Sizes64, true};
    // The last member says whether the descriptor was read whole. Here it is false, so its CRC-32
    // and size must not be held against the data.
    DataDescriptor d16_not_whole = {0, CRC, 10, 1000, DescriptorForm::Sizes32, false};
    const StoredBytes short_form = stored_in_descriptor(&d16);
    const StoredBytes long_form = stored_in_descriptor(&d24);
    const StoredBytes cut_or_guessed = stored_in_descriptor(&d16_not_whole);
    struct Case {
        const char *what;
        const StoredBytes *stored;
        uint32_t crc;
        uint64_t count;
        bool match;
    };
    // A count of 2^32 + 1000 leaves 1000 in its low 32 bits. It therefore matches the 16-byte
    // descriptor, which has only those bits, but not the header's size of 1000, which is compared
    // in full. Where nothing is stored, any CRC-32 and count match.
    const Case cases[] = {
        {"both as stored", &sized, CRC, 1000, true},
        {"the CRC-32 one bit off", &sized, CRC ^ 1, 1000, false},
        {"one byte more", &sized, CRC, 1001, false},
        {"one byte fewer", &sized, CRC, 999, false},
        {"4 GiB more", &sized, CRC, (uint64_t{1} << 32) + 1000, false},
        {"0xFFFFFFFF with no block is a size", &unsized, CRC, 123456, false},
        {"0xFFFFFFFF with no block, as stored", &unsized, CRC, 0xFFFFFFFF, true},
        {"nothing stored", &nothing, 0, 0, true},
        {"16-byte descriptor: modulo 2^32", &short_form, CRC, (uint64_t{1} << 32) + 1000, true},
        {"16-byte descriptor, another size", &short_form, CRC, 1001, false},
        {"24-byte descriptor: all 64 bits", &long_form, CRC, (uint64_t{1} << 32) + 1000, true},
        {"24-byte descriptor, the low bits only", &long_form, CRC, 1000, false},
        {"24-byte descriptor, another CRC-32", &long_form, 0, (uint64_t{1} << 32) + 1000, false},
        {"a descriptor not read whole holds nothing", &cut_or_guessed, 0, 5, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decoded_bytes_match(c.stored, c.crc, c.count), c.match) << c.what;
}

} // namespace
