// The listing, byte for byte: every blank, line end, number form and name byte.
#include "walk/walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// These records stand at file scope so that the printing lambdas can reach them without a capture.
// They keep their contents from one test to the next, so a test assigns what it prints beforehand.
LocalFileHeader local;
DataDescriptor descriptor;
EndOfCentralDir end_record;
Zip64EndOfCentralDir zip64_end;

// Runs print with stdout redirected and returns the text. The flush moves what stdio still buffers
// into the capture before it is read back. gtest allows one stdout capture at a time, so calls
// must not be nested.
template <typename Print> std::string printed(Print print) {
    testing::internal::CaptureStdout();
    print();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Clears the whole buffer first, so a short name leaves no tail of a longer one behind it. The
// length travels in l_name and not in a terminator, which lets a name hold zero bytes. The name
// must fit both the buffer and 16 bits.
void set_name(const std::string &name) {
    std::memset(local.name, 0, sizeof local.name);
    std::memcpy(local.name, name.data(), name.size());
    local.l_name = static_cast<uint16_t>(name.size());
}

TEST(Listing, ModeLine) {
    EXPECT_EQ(printed([] { print_mode_line(1); }), "mode=1\n");
    EXPECT_EQ(printed([] { print_mode_line(0); }), "mode=0\n");
}

TEST(Listing, LocalHeaderIsThreeLines) {
    local = {};
    // The values pin the base of each number: vers 63 and the sizes appear in decimal, while
    // method 96 appears as 0060 and the time, date and CRC as padded hex.
    local.vers = 63, local.method = 96, local.FileTime = 0x6B2A, local.FileDate = 0x4E46;
    local.crc32 = 0x1C291CA3, local.cSize = 4096, local.uSize = 6144;
    set_name("photo.jpg");
    EXPECT_EQ(printed([] { print_local_header(&local); }),
              " vers=63; flags=0000; method=0060; FileTime=6B2A; FileDate=4E46\n"
              " crc32=1C291CA3; cSize=4096; uSize=6144; l_name=9; l_extra=0\n"
              " name[] = \"photo.jpg\"\n");
}

// Holds the fields that vary. The rest stay 0, and expected_lines leaves out the name line, which
// the loop appends.
struct NumberCase {
    uint16_t flags, method, l_extra;
    uint32_t crc32, cSize, uSize;
    const char *expected_lines;
};

TEST(Listing, NumbersOfTheLocalHeader) {
    // Sizes print as signed 32-bit decimals: 0xFFFFFFFF shows as -1, 0x80000000 as -2147483648 and
    // 0x7FFFFFFF as 2147483647. The 16-bit l_extra stays unsigned and shows 65535.
    const NumberCase cases[] = {
        {8, 94, 65535, 0, 0xFFFFFFFF, 0x80000000,
         " vers=0; flags=0008; method=005E; FileTime=0000; FileDate=0000\n"
         " crc32=00000000; cSize=-1; uSize=-2147483648; l_name=0; l_extra=65535\n"},
        {0xFFFF, 0x015E, 0, 0xABCDEF01, 0x7FFFFFFF, 0,
         " vers=0; flags=FFFF; method=015E; FileTime=0000; FileDate=0000\n"
         " crc32=ABCDEF01; cSize=2147483647; uSize=0; l_name=0; l_extra=0\n"},
    };
    for (const NumberCase &nc : cases) {
        local = {};
        local.flags = nc.flags, local.method = nc.method, local.l_extra = nc.l_extra;
        local.crc32 = nc.crc32, local.cSize = nc.cSize, local.uSize = nc.uSize;
        std::string expected = std::string(nc.expected_lines) + " name[] = \"\"\n";
        EXPECT_EQ(printed([] { print_local_header(&local); }), expected);
    }
}

// The name is a std::string because one case is a single zero byte, which a plain C string could
// not carry.
struct NameCase {
    std::string name;
    std::string shown;
};

TEST(Listing, NameBytesBelowBlankAreEscapedAndTheRestRaw) {
    // The border lies between 0x1F, which is escaped, and 0x20. 0x7F and 0xE9 pass through raw,
    // and so do quotes and backslashes, so a name that spells out \x09 in characters looks the
    // same as one holding a tab.
    const NameCase cases[] = {
        {"a\tb.txt", "a\\x09b.txt"},
        {std::string("\0", 1), "\\x00"},
        {"\x1F \x7F", "\\x1F \x7F"},
        {"caf\xE9", "caf\xE9"},
        {"\"q\\\"", "\"q\\\""},
        {"line\nbreak\r", "line\\x0Abreak\\x0D"},
        {"", ""},
    };
    local = {};
    for (const NameCase &nc : cases) {
        set_name(nc.name);
        std::string out = printed([] { print_local_header(&local); });
        // Cuts the output down to the name line. If the label were missing, rfind would give npos
        // and substr would throw, which fails the test.
        std::string last_line = out.substr(out.rfind(" name[] = "));
        EXPECT_EQ(last_line, " name[] = \"" + nc.shown + "\"\n");
    }
}

TEST(Listing, DataDescriptorLineEndsWithABlank) {
    // Initialised in member order. The 32-bit form shows its sizes as signed, so 0xFFFFFFFF
    // becomes -1, and the line keeps a blank after the last semicolon.
    descriptor = {DATA_DESCRIPTOR_SIGNATURE, 0x3610A686, 5, 0xFFFFFFFF, DescriptorForm::Sizes32,
                  true};
    EXPECT_EQ(printed([] { print_data_descriptor(&descriptor); }),
              " crc32=3610A686; cSize=5; uSize=-1; \n");
}

TEST(Listing, A24ByteDescriptorPrintsItsSizesAsUnsigned64BitDecimals) {
    // 0x100000005 is 4294967301, which a print cut to 32 bits would show as 5. All 64 bits set
    // stays a large positive number here and does not turn into -1.
    descriptor = {DATA_DESCRIPTOR_SIGNATURE, 0xCAFE, 0x100000005, 0xFFFFFFFFFFFFFFFF,
                  DescriptorForm::Sizes64, true};
    EXPECT_EQ(printed([] { print_data_descriptor(&descriptor); }),
              " crc32=0000CAFE; cSize=4294967301; uSize=18446744073709551615; \n");
}

TEST(Listing, Zip64EndRecordInTwoLines) {
    struct Case {
        Zip64EndOfCentralDir record;
        const char *expected;
    };
    // DirOffs runs from the offset to offset plus size, in hex: 0x1061 + 0x1B00 (6912) = 0x2B61.
    // The second case ends above 32 bits, and the third wraps at 64 bits: 0xFFFFFFFFFFFFFFF8 +
    // 0x10 gives 8.
    const Case cases[] = {
        {{0, 44, 45, 45, 0, 0, 70000, 70000, 0x1B00, 0x1061},
         " Zip64 DiskNumber=0; StartDiskNumber=0; EntriesOnDisk=70000; EntriesInDirectory=70000\n"
         " Zip64 DirSize=6912; DirOffs=1061..2B61\n"},
        {{0, 44, 45, 45, 0xFFFFFFFF, 7, 0xFFFFFFFFFFFFFFFF, 1, 0x20, 0x1FFFFFFF0},
         " Zip64 DiskNumber=4294967295; StartDiskNumber=7; EntriesOnDisk=18446744073709551615; "
         "EntriesInDirectory=1\n"
         " Zip64 DirSize=32; DirOffs=1FFFFFFF0..200000010\n"},
        {{0, 44, 45, 45, 0, 0, 0, 0, 0x10, 0xFFFFFFFFFFFFFFF8},
         " Zip64 DiskNumber=0; StartDiskNumber=0; EntriesOnDisk=0; EntriesInDirectory=0\n"
         " Zip64 DirSize=16; DirOffs=FFFFFFFFFFFFFFF8..8\n"},
    };
    for (const Case &c : cases) {
        zip64_end = c.record;
        EXPECT_EQ(printed([] { print_zip64_end_of_central_dir(&zip64_end); }), c.expected);
    }
}

struct EndCase {
    uint16_t disk, start_disk, on_disk, entries;
    uint32_t dir_size, dir_offset;
    const char *expected;
};

TEST(Listing, EndOfCentralDirAndItsOffsetRange) {
    // The end of the range is a 32-bit sum: 0x1061 + 108 gives 10CD, and 0xFFFFFFF0 + 0x20 wraps
    // to 10. In the last case the same DirSize shows as -1 in decimal but as FFFFFFFF in the hex
    // range.
    const EndCase cases[] = {
        {0, 0, 2, 2, 108, 0x1061,
         " DiskNumber=0; StartDiskNumber=0; EntriesOnDisk=2; EntriesInDirectory=2\n"
         " DirSize=108; DirOffs=1061..10CD\n"},
        {1, 2, 3, 65535, 0x20, 0xFFFFFFF0,
         " DiskNumber=1; StartDiskNumber=2; EntriesOnDisk=3; EntriesInDirectory=65535\n"
         " DirSize=32; DirOffs=FFFFFFF0..10\n"},
        {0, 0, 0, 0, 0xFFFFFFFF, 0,
         " DiskNumber=0; StartDiskNumber=0; EntriesOnDisk=0; EntriesInDirectory=0\n"
         " DirSize=-1; DirOffs=0..FFFFFFFF\n"},
    };
    for (const EndCase &ec : cases) {
        end_record = {};
        end_record.DiskNumber = ec.disk, end_record.StartDiskNumber = ec.start_disk;
        end_record.EntriesOnDisk = ec.on_disk, end_record.EntriesInDirectory = ec.entries;
        end_record.DirSize = ec.dir_size, end_record.DirOffset = ec.dir_offset;
        EXPECT_EQ(printed([] { print_end_of_central_dir(&end_record); }), ec.expected);
    }
}

} // namespace
