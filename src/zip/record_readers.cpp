// The readers of the record kinds: the fixed fields, then the variable parts, in wire order.
// They check nothing; a record cut short by the end of input comes out with the end's values.
// Only a data descriptor's form takes a decision, made in descriptor_form.cpp.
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

bool is_split_archive_marker(StreamContext *ctx) {
    if (stream_position(ctx) != 4) return false;
    return look_ahead(ctx, 4) == 4 && u32_at(ctx->in_cur, 0) == LOCAL_HEADER_SIGNATURE;
}

void read_data_descriptor(DataDescriptor *rec, StreamContext *ctx, const OpenEntry *entry) {
    const uint64_t at = stream_position(ctx) - 4;
    uint8_t *f = ctx->record.fixed;
    rec->signature = DATA_DESCRIPTOR_SIGNATURE;
    get_bytes(ctx, f, DATA_DESCRIPTOR_FIXED);
    rec->crc32 = u32_at(f, 0);
    const uint32_t a = u32_at(f, 4);
    const uint32_t b = u32_at(f, 8);
    const DescriptorFacts facts = {entry->open, entry->zip64, at - entry->data_start, a, b};

    DescriptorForm form;
    bool form_from_the_end = false;
    if (!descriptor_form_is_known(&facts, &form)) {
        size_t held = look_ahead(ctx, DESCRIPTOR_LOOK_AHEAD);
        form = descriptor_form_after(ctx->in_cur, held);
        // The short form is what a look-ahead that met the end falls back to, not a reading.
        form_from_the_end = held < DESCRIPTOR_LOOK_AHEAD && form == DescriptorForm::Sizes32;
    }
    rec->form = form;
    if (form == DescriptorForm::Sizes32) {
        rec->cSize = a;
        rec->uSize = b;
    } else {
        get_bytes(ctx, f + DATA_DESCRIPTOR_FIXED, 8);
        rec->cSize = a | uint64_t{b} << 32;
        rec->uSize = u64_at(f, DATA_DESCRIPTOR_FIXED);
    }
    // in_cut turns on only where the input ended, and then this descriptor is cut too.
    rec->whole = !form_from_the_end && !ctx->in_cut;
}
