// Where a local header's entry data ends when its 32-bit cSize says 0xFFFFFFFF: the ZIP64 block
// of its extra field holds the real size, or the size follows the data in a descriptor.
#include "zip/little_endian.h"
#include "zip/zip.h"

#include <algorithm>

namespace {

constexpr size_t ZIP64_VALUE_SIZE = 8;

} // namespace

const uint8_t *find_zip64_block(const LocalFileHeader *rec, uint16_t *data_size) {
    const size_t needed = ZIP64_VALUE_SIZE * ((rec->uSize == SIZE_IN_ZIP64_BLOCK) +
                                              (rec->cSize == SIZE_IN_ZIP64_BLOCK));
    ExtraBlock block = find_extra_block(rec->extra, rec->l_extra, ZIP64_EXTRA_TAG,
                                        std::max(needed, ZIP64_VALUE_SIZE));
    if (!block.data && needed > ZIP64_VALUE_SIZE)
        block = find_extra_block(rec->extra, rec->l_extra, ZIP64_EXTRA_TAG, ZIP64_VALUE_SIZE);
    *data_size = block.size;
    return block.data;
}

EntryData entry_data(const LocalFileHeader *rec) {
    uint16_t size = 0;
    const uint8_t *block = find_zip64_block(rec, &size);
    EntryData data = {rec->cSize, block != nullptr};
    if (rec->cSize != SIZE_IN_ZIP64_BLOCK) return data;
    // A short block holds only the values whose header field is 0xFFFFFFFF.
    size_t csize_at =
        (size >= 2 * ZIP64_VALUE_SIZE || rec->uSize == SIZE_IN_ZIP64_BLOCK) ? ZIP64_VALUE_SIZE : 0;
    if (block && csize_at + ZIP64_VALUE_SIZE <= size) {
        data.length = u64_at(block, csize_at);
    } else if (rec->flags & FLAG_SIZES_AFTER_DATA) {
        data.length = 0; // unknown: the data is scanned for its descriptor
    }
    return data;
}

CentralValues central_values(const CentralDirHeader *rec) {
    CentralValues v = {rec->uSize, rec->cSize, rec->LocalHeaderOffset, rec->DiskNumberStart};
    const ExtraBlock block = find_extra_block(rec->extra, rec->l_extra, ZIP64_EXTRA_TAG, 0);
    if (!block.data) return v;
    // The block holds, in this order, only the values whose field is all ones.
    size_t at = 0;
    const auto take = [&](uint64_t *value, size_t size) {
        if (at + size > block.size) return;
        *value = size == 8 ? u64_at(block.data, at) : u32_at(block.data, at);
        at += size;
    };
    if (rec->uSize == SIZE_IN_ZIP64_BLOCK) take(&v.usize, 8);
    if (rec->cSize == SIZE_IN_ZIP64_BLOCK) take(&v.csize, 8);
    if (rec->LocalHeaderOffset == SIZE_IN_ZIP64_BLOCK) take(&v.local_offset, 8);
    if (rec->DiskNumberStart == 0xFFFF) take(&v.disk, 4);
    return v;
}
