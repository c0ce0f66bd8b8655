// The one walk over an extra field's blocks, for every reader of a block: the ZIP64 sizes, the
// Unicode Path name, the timestamp. What a block's data means is the caller's.
#include "zip/little_endian.h"
#include "zip/zip.h"

bool next_extra_block(const uint8_t *extra, size_t length, size_t *at, ExtraBlock *block) {
    if (*at > length || length - *at < 4) return false;
    const uint16_t size = u16_at(extra, *at + 2);
    const size_t data = *at + 4;
    if (size > length - data) return false;
    *block = {u16_at(extra, *at), size, extra + data};
    *at = data + size;
    return true;
}

ExtraBlock find_extra_block(const uint8_t *extra, size_t length, uint16_t tag, size_t min_size) {
    ExtraBlock block;
    for (size_t at = 0; next_extra_block(extra, length, &at, &block);)
        if (block.tag == tag && block.size >= min_size) return block;
    return {tag, 0, nullptr};
}
