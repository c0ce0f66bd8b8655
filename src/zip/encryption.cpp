// How a local header says its entry is encrypted: traditional encryption by flag bit 0 alone,
// AES by method 99 and its 0x9901 block, which names the method the data was compressed by.
// Only what the header says; checking a password is the decoder's.
#include "zip/little_endian.h"
#include "zip/zip.h"

constexpr uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t FLAG_STRONG_ENCRYPTION = 0x0040;
constexpr uint16_t METHOD_AES = 99;
constexpr uint16_t AES_EXTRA_TAG = 0x9901;
constexpr size_t AES_EXTRA_SIZE = 7; // version, vendor "AE", strength, method

EntryEncryption entry_encryption(const LocalFileHeader *rec) {
    EntryEncryption e = {Cipher::None, 0, 0, rec->method};
    if (!(rec->flags & FLAG_ENCRYPTED)) return e;
    e.cipher = Cipher::Unsupported;
    if (rec->flags & FLAG_STRONG_ENCRYPTION) return e;
    if (rec->method != METHOD_AES) {
        e.cipher = Cipher::ZipCrypto;
        return e;
    }
    const ExtraBlock block =
        find_extra_block(rec->extra, rec->l_extra, AES_EXTRA_TAG, AES_EXTRA_SIZE);
    if (!block.data) return e;
    const uint16_t version = u16_at(block.data, 0);
    const uint8_t strength = block.data[4];
    const bool vendor_ae = block.data[2] == 'A' && block.data[3] == 'E';
    if (!vendor_ae || (version != 1 && version != 2) || strength < 1 || strength > 3) return e;
    e = {Cipher::Aes, strength, static_cast<uint8_t>(version), u16_at(block.data, 5)};
    return e;
}
