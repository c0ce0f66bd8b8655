// The readers of the four record kinds: the fixed fields, then the variable parts, in wire order.
// They check nothing; a record cut short by the end of input comes out with the end's values.
#include "zip/zip.h"

void read_local_header(LocalFileHeader *rec, StreamContext *ctx) {
    rec->signature = LOCAL_HEADER_SIGNATURE;
    rec->vers = get_u16(ctx);
    rec->flags = get_u16(ctx);
    rec->method = get_u16(ctx);
    rec->FileTime = get_u16(ctx);
    rec->FileDate = get_u16(ctx);
    rec->crc32 = get_u32(ctx);
    rec->cSize = get_u32(ctx);
    rec->uSize = get_u32(ctx);
    rec->l_name = get_u16(ctx);
    rec->l_extra = get_u16(ctx);
    get_field_bytes(ctx, rec->name, rec->l_name);
    get_field_bytes(ctx, rec->extra, rec->l_extra);
}

void read_central_header(CentralDirHeader *rec, StreamContext *ctx) {
    rec->signature = CENTRAL_HEADER_SIGNATURE;
    rec->versMadeBy = get_u16(ctx);
    rec->vers = get_u16(ctx);
    rec->flags = get_u16(ctx);
    rec->method = get_u16(ctx);
    rec->FileTime = get_u16(ctx);
    rec->FileDate = get_u16(ctx);
    rec->crc32 = get_u32(ctx);
    rec->cSize = get_u32(ctx);
    rec->uSize = get_u32(ctx);
    rec->l_name = get_u16(ctx);
    rec->l_extra = get_u16(ctx);
    rec->l_comment = get_u16(ctx);
    rec->DiskNumberStart = get_u16(ctx);
    rec->InternalAttr = get_u16(ctx);
    rec->ExternalAttr = get_u32(ctx);
    rec->LocalHeaderOffset = get_u32(ctx);
    get_field_bytes(ctx, rec->name, rec->l_name);
    get_field_bytes(ctx, rec->extra, rec->l_extra);
    get_field_bytes(ctx, rec->comment, rec->l_comment);
}

void read_end_of_central_dir(EndOfCentralDir *rec, StreamContext *ctx) {
    rec->signature = END_OF_CENTRAL_DIR_SIGNATURE;
    rec->DiskNumber = get_u16(ctx);
    rec->StartDiskNumber = get_u16(ctx);
    rec->EntriesOnDisk = get_u16(ctx);
    rec->EntriesInDirectory = get_u16(ctx);
    rec->DirSize = get_u32(ctx);
    rec->DirOffset = get_u32(ctx);
    rec->l_comment = get_u16(ctx);
    get_field_bytes(ctx, rec->comment, rec->l_comment);
}

void read_data_descriptor(DataDescriptor *rec, StreamContext *ctx) {
    rec->signature = DATA_DESCRIPTOR_SIGNATURE;
    rec->crc32 = get_u32(ctx);
    rec->cSize = get_u32(ctx);
    rec->uSize = get_u32(ctx);
}
