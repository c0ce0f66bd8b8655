// The readers of the record kinds: the fixed fields, then the variable parts, in wire order.
// They check nothing; a record cut short by the end of input comes out with the end's values.
// Only a data descriptor's form takes a decision, from its bytes and the entry it follows.
#include "zip/little_endian.h"
#include "zip/zip.h"

// Offsets below count from the first byte after the signature.
void read_local_header(LocalFileHeader *rec, StreamContext *ctx) {
    uint8_t *f = ctx->record.fixed;
    rec->signature = LOCAL_HEADER_SIGNATURE;
    get_bytes(ctx, f, LOCAL_HEADER_FIXED);
    rec->vers = u16_at(f, 0);
    rec->flags = u16_at(f, 2);
    rec->method = u16_at(f, 4);
    rec->FileTime = u16_at(f, 6);
    rec->FileDate = u16_at(f, 8);
    rec->crc32 = u32_at(f, 10);
    rec->cSize = u32_at(f, 14);
    rec->uSize = u32_at(f, 18);
    rec->l_name = u16_at(f, 22);
    rec->l_extra = u16_at(f, 24);
    get_field_bytes(ctx, rec->name, rec->l_name);
    get_field_bytes(ctx, rec->extra, rec->l_extra);
}

void read_central_header(CentralDirHeader *rec, StreamContext *ctx) {
    uint8_t *f = ctx->record.fixed;
    rec->signature = CENTRAL_HEADER_SIGNATURE;
    get_bytes(ctx, f, CENTRAL_HEADER_FIXED);
    rec->versMadeBy = u16_at(f, 0);
    rec->vers = u16_at(f, 2);
    rec->flags = u16_at(f, 4);
    rec->method = u16_at(f, 6);
    rec->FileTime = u16_at(f, 8);
    rec->FileDate = u16_at(f, 10);
    rec->crc32 = u32_at(f, 12);
    rec->cSize = u32_at(f, 16);
    rec->uSize = u32_at(f, 20);
    rec->l_name = u16_at(f, 24);
    rec->l_extra = u16_at(f, 26);
    rec->l_comment = u16_at(f, 28);
    rec->DiskNumberStart = u16_at(f, 30);
    rec->InternalAttr = u16_at(f, 32);
    rec->ExternalAttr = u32_at(f, 34);
    rec->LocalHeaderOffset = u32_at(f, 38);
    get_field_bytes(ctx, rec->name, rec->l_name);
    get_field_bytes(ctx, rec->extra, rec->l_extra);
    get_field_bytes(ctx, rec->comment, rec->l_comment);
}

void read_end_of_central_dir(EndOfCentralDir *rec, StreamContext *ctx) {
    uint8_t *f = ctx->record.fixed;
    rec->signature = END_OF_CENTRAL_DIR_SIGNATURE;
    get_bytes(ctx, f, END_OF_CENTRAL_DIR_FIXED);
    rec->DiskNumber = u16_at(f, 0);
    rec->StartDiskNumber = u16_at(f, 2);
    rec->EntriesOnDisk = u16_at(f, 4);
    rec->EntriesInDirectory = u16_at(f, 6);
    rec->DirSize = u32_at(f, 8);
    rec->DirOffset = u32_at(f, 12);
    rec->l_comment = u16_at(f, 16);
    get_field_bytes(ctx, rec->comment, rec->l_comment);
}

void read_zip64_end_of_central_dir(Zip64EndOfCentralDir *rec, StreamContext *ctx) {
    uint8_t *f = ctx->record.fixed;
    rec->signature = ZIP64_END_OF_CENTRAL_DIR_SIGNATURE;
    get_bytes(ctx, f, ZIP64_END_OF_CENTRAL_DIR_FIXED);
    rec->RecordSize = u64_at(f, 0);
    rec->versMadeBy = u16_at(f, 8);
    rec->vers = u16_at(f, 10);
    rec->DiskNumber = u32_at(f, 12);
    rec->StartDiskNumber = u32_at(f, 16);
    rec->EntriesOnDisk = u64_at(f, 20);
    rec->EntriesInDirectory = u64_at(f, 28);
    rec->DirSize = u64_at(f, 36);
    rec->DirOffset = u64_at(f, 44);
}

// Only an end of input that cut the bytes just taken short leaves the window empty with in_eof
// set: a pull that got all its bytes never asks for more.
static bool input_ended(const StreamContext *ctx) {
    return ctx->in_eof && ctx->in_cur == ctx->in_end;
}

// After crc32, A and B: the 16-byte form has the sizes A and B; the 24-byte form the size A + B
// * 2^32 and a 64-bit uSize. The entry's byte count n tells them apart where it can; an entry
// under 4 GiB with B = 0 has both readings, which the ZIP64 block or the next 4 bytes settle.
uint32_t read_data_descriptor(DataDescriptor *rec, StreamContext *ctx, const OpenEntry *entry,
                              uint64_t at) {
    uint8_t *f = ctx->record.fixed;
    rec->signature = DATA_DESCRIPTOR_SIGNATURE;
    get_bytes(ctx, f, 4);
    // The first segment of a split archive opens with this signature and its first local header.
    if (at == 0 && u32_at(f, 0) == LOCAL_HEADER_SIGNATURE) {
        rec->form = DescriptorForm::SplitMarker;
        return LOCAL_HEADER_SIGNATURE;
    }
    get_bytes(ctx, f + 4, DATA_DESCRIPTOR_FIXED - 4);
    rec->crc32 = u32_at(f, 0);
    const uint32_t a = u32_at(f, 4);
    const uint32_t b = u32_at(f, 8);
    const uint64_t n = entry->open ? at - entry->data_start : 0;

    bool sizes64 = false;
    bool uSize_taken = false;
    uint32_t next_signature = 0;
    if (!entry->open) {
        sizes64 = false;
    } else if (b != 0 && (a | uint64_t{b} << 32) == n) {
        sizes64 = true; // an entry of 4 GiB or more
    } else if (a != static_cast<uint32_t>(n) || b != 0) {
        sizes64 = false;
    } else if (entry->zip64) {
        sizes64 = true;
    } else {
        get_bytes(ctx, f + 12, 4);
        uint32_t c = u32_at(f, 12);
        if (input_ended(ctx)) {
            sizes64 = false;
        } else if (is_record_signature(c)) {
            next_signature = c;
        } else {
            get_bytes(ctx, f + 16, 4);
            sizes64 = uSize_taken = true;
        }
    }

    if (!sizes64) {
        rec->form = DescriptorForm::Sizes32;
        rec->cSize = a;
        rec->uSize = b;
        return next_signature;
    }
    if (!uSize_taken) get_bytes(ctx, f + 12, 8);
    rec->form = DescriptorForm::Sizes64;
    rec->cSize = a | uint64_t{b} << 32;
    rec->uSize = u64_at(f, 12);
    return 0;
}
