// Which of its two forms a data descriptor has: pure decisions over the entry it closes and the
// bytes after it (the table is in zip.h). Reading stays with the reader.
#include "zip/little_endian.h"
#include "zip/zip.h"

bool descriptor_form_is_known(const DescriptorFacts *facts, DescriptorForm *form) {
    const uint64_t a = facts->a, b = facts->b;
    if (!facts->open) {
        *form = DescriptorForm::Sizes32;
    } else if (b != 0 && (a | b << 32) == facts->n) {
        *form = DescriptorForm::Sizes64;
    } else if (a != (facts->n & 0xFFFFFFFF) || b != 0) {
        *form = DescriptorForm::Sizes32;
    } else if (facts->zip64) {
        *form = DescriptorForm::Sizes64;
    } else {
        return false;
    }
    return true;
}

// after_b: the count bytes that follow B, up to 12; fewer only where the input ends.
DescriptorForm descriptor_form_after(const uint8_t *after_b, size_t count) {
    if (count < 4) return DescriptorForm::Sizes32;
    if (!is_record_signature(u32_at(after_b, 0))) return DescriptorForm::Sizes64;
    // A record at +16 whose bytes 8-11 form a signature would need a method, flags or count of
    // 0x4B50: a 24-byte descriptor whose uSize's low word looks like one is far likelier.
    if (count < 12) return DescriptorForm::Sizes32;
    return is_record_signature(u32_at(after_b, 8)) ? DescriptorForm::Sizes64
                                                   : DescriptorForm::Sizes32;
}
