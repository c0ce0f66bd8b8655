// Where a local header's entry data ends when its 32-bit cSize says 0xFFFFFFFF: the ZIP64 block
// of its extra field holds the real size, or the size follows the data in a descriptor.
#include "zip/little_endian.h"
#include "zip/zip.h"

// The extra field is a run of blocks (tag, data size, data); one running past the field's end
// ends the run. The first block tagged ZIP64 is the one; under 8 data bytes it holds nothing.
const uint8_t *find_zip64_block(const LocalFileHeader *rec, uint16_t *data_size) {
    size_t at = 0;
    while (at + 4 <= rec->l_extra) {
        uint16_t tag = u16_at(rec->extra, at);
        uint16_t size = u16_at(rec->extra, at + 2);
        if (at + 4 + size > rec->l_extra) return nullptr;
        if (tag == ZIP64_EXTRA_TAG) {
            *data_size = size;
            return size >= 8 ? rec->extra + at + 4 : nullptr;
        }
        at += 4 + size;
    }
    return nullptr;
}

EntryData entry_data(const LocalFileHeader *rec) {
    uint16_t size = 0;
    const uint8_t *block = find_zip64_block(rec, &size);
    EntryData data = {rec->cSize, block != nullptr};
    if (rec->cSize != SIZE_IN_ZIP64_BLOCK) return data;
    // The block's 8-byte values: uSize, cSize; a short block holds only those whose header field
    // is 0xFFFFFFFF.
    size_t csize_at = (size >= 16 || rec->uSize == SIZE_IN_ZIP64_BLOCK) ? 8 : 0;
    if (block && csize_at + 8 <= size) {
        data.length = u64_at(block, csize_at);
    } else if (rec->flags & FLAG_SIZES_AFTER_DATA) {
        data.length = 0; // unknown: the data is scanned for its descriptor
    }
    return data;
}
