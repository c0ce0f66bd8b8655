// The listing on standard output. Each print below is one row of the listing's format table:
// a format and its argument, in order. 32-bit fields go to %i as signed, 16-bit ones widen to
// 0..65535. The printer only reads records; it never touches the stream.
#include "walk/walk.h"

#include <cstdio>

static int32_t as_int(uint32_t field) { return static_cast<int32_t>(field); }

void print_mode_line(int32_t mode) { std::printf("mode=%i\n", mode); }

// Bytes below 0x20 as \xNN; every other byte raw. Raw runs go out in one write each, which
// yields the same bytes as printing them one by one.
static void print_name(const uint8_t *name, uint32_t length) {
    uint32_t run_start = 0;
    for (uint32_t i = 0; i < length; i++) {
        if (name[i] >= 0x20) continue;
        std::fwrite(name + run_start, 1, i - run_start, stdout);
        std::printf("\\x%02X", name[i]);
        run_start = i + 1;
    }
    std::fwrite(name + run_start, 1, length - run_start, stdout);
}

// clang-format off
void print_local_header(const LocalFileHeader *r) {
    std::printf(" vers=%i; ",       as_int(r->vers));
    std::printf("flags=%04X; ",     unsigned{r->flags});
    std::printf("method=%04X; ",    unsigned{r->method});
    std::printf("FileTime=%04X; ",  unsigned{r->FileTime});
    std::printf("FileDate=%04X\n",  unsigned{r->FileDate});
    std::printf(" crc32=%08X; ",    unsigned{r->crc32});
    std::printf("cSize=%i; ",       as_int(r->cSize));
    std::printf("uSize=%i; ",       as_int(r->uSize));
    std::printf("l_name=%i; ",      as_int(r->l_name));
    std::printf("l_extra=%i\n",     as_int(r->l_extra));
    std::printf(" name[] = ");
    std::printf("\"");
    print_name(r->name, r->l_name);
    std::printf("\"");
    std::printf("\n");
}

void print_data_descriptor(const DataDescriptor *r) {
    std::printf(" crc32=%08X; ",    unsigned{r->crc32});
    std::printf("cSize=%i; ",       as_int(r->cSize));
    std::printf("uSize=%i; \n",     as_int(r->uSize));
}

void print_end_of_central_dir(const EndOfCentralDir *r) {
    std::printf(" DiskNumber=%i; ",           as_int(r->DiskNumber));
    std::printf("StartDiskNumber=%i; ",       as_int(r->StartDiskNumber));
    std::printf("EntriesOnDisk=%i; ",         as_int(r->EntriesOnDisk));
    std::printf("EntriesInDirectory=%i\n",    as_int(r->EntriesInDirectory));
    std::printf(" DirSize=%i; ",              as_int(r->DirSize));
    std::printf("DirOffs=%X..%X\n",           unsigned{r->DirOffset},
                                              unsigned{r->DirOffset + r->DirSize});
}
// clang-format on
