// What the archive stored of an entry's uncompressed bytes, and whether decoded bytes match it:
// pure decisions over records already read (the table is in zip.h).
#include "zip/little_endian.h"
#include "zip/zip.h"

StoredBytes stored_before_data(const LocalFileHeader *rec) {
    if (rec->flags & FLAG_SIZES_AFTER_DATA) return {false, 0, false, 0, 0};
    StoredBytes stored = {true, rec->crc32, true, rec->uSize, UINT64_MAX};
    if (rec->uSize == SIZE_IN_ZIP64_BLOCK) {
        // Without a block the field means what it says, as cSize's does.
        uint16_t block_size = 0;
        const uint8_t *block = find_zip64_block(rec, &block_size);
        if (block) stored.size = u64_at(block, 0);
    }
    return stored;
}

StoredBytes stored_in_descriptor(const DataDescriptor *rec) {
    if (!rec->whole) return {false, 0, false, 0, 0};
    const bool sizes64 = rec->form == DescriptorForm::Sizes64;
    return {true, rec->crc32, true, rec->uSize, sizes64 ? UINT64_MAX : UINT64_C(0xFFFFFFFF)};
}

bool decoded_bytes_match(const StoredBytes *stored, uint32_t crc32, uint64_t count) {
    if (!stored->known) return true;
    if (crc32 != stored->crc32) return false;
    return !stored->has_size || (count & stored->size_mask) == stored->size;
}
