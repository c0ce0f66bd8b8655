// The decryption stage in front of an entry's decoder, and the password checks that open it.
// ZipCrypto's cipher is a few lines of its own (its CRC-32 step included); AES in CTR mode is
// built on the library's ECB blocks, since the format counts its blocks little-endian. Runs
// inside the walk: every buffer and key here is static.
#include "decode/decrypt.h"
#include "decode/crypto.h"
#include "zip/zip.h"

#include <algorithm>
#include <array>
#include <cstring>

PasswordShared password_shared;

namespace {

constexpr size_t ZIPCRYPTO_HEADER_SIZE = 12;
constexpr size_t AES_CHECK_SIZE = 2;
constexpr size_t AES_CODE_SIZE = 10;
constexpr size_t AES_KEY_MAX = 32;
constexpr uint32_t AES_ROUNDS = 1000;
constexpr size_t AES_BLOCK = 16;
// Keystream made per library call: enough blocks that the call's cost is spread thin.
constexpr size_t KEYSTREAM_SIZE = 16384;

// The reflected CRC-32 table: ZipCrypto's key schedule steps it one byte at a time, without
// the CRC's pre- and post-inversion, which no library offers cheaply.
constexpr std::array<uint32_t, 256> CRC_TABLE = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}();

constexpr uint32_t crc_step(uint32_t crc, uint8_t byte) {
    return CRC_TABLE[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

Cipher cipher;
uint32_t keys[3];
const DecoderLibrary *inner;

// The encryption header as read, decrypted in place for ZipCrypto: at most AES-256's salt and
// its password check.
uint8_t header[16 + AES_CHECK_SIZE];
// AES: the cipher key, the MAC key and the password check, from PBKDF2.
uint8_t derived[2 * AES_KEY_MAX + AES_CHECK_SIZE];
uint8_t counter_blocks[KEYSTREAM_SIZE];
uint8_t keystream[KEYSTREAM_SIZE];
size_t keystream_used;
uint64_t counter;
bool mac_failed;
uint8_t code_computed[SHA1_SIZE];
uint8_t code_stored[AES_CODE_SIZE];

// The offered bytes, decrypted: plain[first..first + ahead) are the next `ahead` bytes of the
// entry, those the pump offers next, which the keys have already passed over. Twice an offer,
// so that a move to the front is needed only now and then.
uint8_t plain[2 * IN_BUF_SIZE];
size_t plain_first;
size_t plain_ahead;
size_t plain_high; // past the last byte of plain that ever held plaintext, to wipe

void zipcrypto_update(uint8_t byte) {
    keys[0] = crc_step(keys[0], byte);
    keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813u + 1;
    keys[2] = crc_step(keys[2], static_cast<uint8_t>(keys[1] >> 24));
}

void zipcrypto_decrypt(const uint8_t *in, uint8_t *out, size_t n) {
    uint32_t k0 = keys[0], k1 = keys[1], k2 = keys[2];
    for (size_t i = 0; i < n; i++) {
        const uint32_t t = (k2 | 2) & 0xFFFF;
        const uint8_t byte = in[i] ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8);
        out[i] = byte;
        k0 = crc_step(k0, byte);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = crc_step(k2, static_cast<uint8_t>(k1 >> 24));
    }
    keys[0] = k0, keys[1] = k1, keys[2] = k2;
}

// The next KEYSTREAM_SIZE bytes of keystream: the counter blocks, from 1, each a 64-bit
// little-endian count in its low half; their high halves stay zero.
bool refill_keystream() {
    for (size_t at = 0; at < KEYSTREAM_SIZE; at += AES_BLOCK, counter++) {
        // Spelled out, so that the compiler makes it one store.
        uint8_t *b = counter_blocks + at;
        const uint64_t c = counter;
        b[0] = static_cast<uint8_t>(c), b[1] = static_cast<uint8_t>(c >> 8);
        b[2] = static_cast<uint8_t>(c >> 16), b[3] = static_cast<uint8_t>(c >> 24);
        b[4] = static_cast<uint8_t>(c >> 32), b[5] = static_cast<uint8_t>(c >> 40);
        b[6] = static_cast<uint8_t>(c >> 48), b[7] = static_cast<uint8_t>(c >> 56);
    }
    keystream_used = 0;
    return aes_ecb_encrypt(counter_blocks, keystream, KEYSTREAM_SIZE);
}

// out = in ^ key over n bytes, a word at a time.
void xor_bytes(const uint8_t *in, const uint8_t *key, uint8_t *out, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, in + i, 8);
        std::memcpy(&b, key + i, 8);
        a ^= b;
        std::memcpy(out + i, &a, 8);
    }
    for (; i < n; i++)
        out[i] = in[i] ^ key[i];
}

void aes_decrypt(const uint8_t *in, uint8_t *out, size_t n) {
    while (n > 0) {
        if (keystream_used == KEYSTREAM_SIZE && !refill_keystream()) {
            mac_failed = true; // its bytes are not what the archive encrypted
            std::memset(keystream, 0, KEYSTREAM_SIZE);
        }
        const size_t run = std::min(n, KEYSTREAM_SIZE - keystream_used);
        xor_bytes(in, keystream + keystream_used, out, run);
        keystream_used += run;
        in += run, out += run, n -= run;
    }
}

size_t aes_key_size(const EntryEncryption *e) {
    return 8 + 8 * size_t{e->aes_strength};
}

KeyCheck check_zipcrypto(uint8_t check_byte) {
    keys[0] = 0x12345678, keys[1] = 0x23456789, keys[2] = 0x34567890;
    for (size_t i = 0; i < password_shared.length; i++)
        zipcrypto_update(password_shared.bytes[i]);
    zipcrypto_decrypt(header, header, ZIPCRYPTO_HEADER_SIZE);
    return header[ZIPCRYPTO_HEADER_SIZE - 1] == check_byte ? KeyCheck::Passed
                                                           : KeyCheck::WrongPassword;
}

KeyCheck check_aes(const EntryEncryption *e) {
    const size_t key_size = aes_key_size(e);
    const size_t salt_size = key_size / 2;
    const size_t derived_size = 2 * key_size + AES_CHECK_SIZE;
    if (!pbkdf2_hmac_sha1(password_shared.bytes, password_shared.length, header, salt_size,
                          AES_ROUNDS, derived, derived_size))
        return KeyCheck::LibraryFailed;
    if (std::memcmp(derived + 2 * key_size, header + salt_size, AES_CHECK_SIZE) != 0)
        return KeyCheck::WrongPassword;
    if (!aes_ecb_begin(derived, key_size) || !hmac_sha1_begin(derived + key_size, key_size))
        return KeyCheck::LibraryFailed;
    counter = 1;
    keystream_used = KEYSTREAM_SIZE;
    std::memset(counter_blocks, 0, sizeof counter_blocks);
    mac_failed = false;
    return KeyCheck::Passed;
}

int32_t decrypt_init_for_entry(const LocalFileHeader *rec) {
    plain_first = 0;
    plain_ahead = 0;
    return inner->InitForEntry ? inner->InitForEntry(rec) : inner->Init();
}

// Offers inner the same bytes decrypted, each decrypted once, in order: the keys of both
// ciphers run over the entry's bytes in sequence (ZipCrypto's over its plaintext).
int32_t decrypt_decompress(const uint8_t *in, int32_t *in_count, uint8_t *out, int32_t *out_count) {
    const size_t offered = *in_count > 0 ? static_cast<size_t>(*in_count) : 0;
    if (offered > plain_ahead) {
        if (plain_first + offered > sizeof plain) {
            std::memmove(plain, plain + plain_first, plain_ahead);
            plain_first = 0;
        }
        uint8_t *to = plain + plain_first + plain_ahead;
        const size_t n = offered - plain_ahead;
        if (cipher == Cipher::Aes)
            aes_decrypt(in + plain_ahead, to, n);
        else
            zipcrypto_decrypt(in + plain_ahead, to, n);
        plain_ahead = offered;
        plain_high = std::max(plain_high, plain_first + plain_ahead);
    }
    int32_t taken = *in_count;
    const int32_t code = inner->Decompress(plain + plain_first, &taken, out, out_count);
    if (code == 1) {
        if (taken > 0 && static_cast<size_t>(taken) <= offered) {
            // The code covers the encrypted bytes of the data, exactly those consumed.
            if (cipher == Cipher::Aes && !hmac_sha1_update(in, static_cast<size_t>(taken)))
                mac_failed = true;
            plain_first += static_cast<size_t>(taken);
            plain_ahead -= static_cast<size_t>(taken);
        }
        *in_count = taken;
    }
    return code;
}

int32_t decrypt_quit(void) {
    return inner->Quit();
}

int32_t refuse_without_header(void) {
    return 1;
}

} // namespace

const DecoderLibrary DECRYPTING_DECODER = {refuse_without_header, decrypt_decompress, decrypt_quit,
                                           decrypt_init_for_entry};

void decrypt_in_front_of(const DecoderLibrary *decoder) {
    inner = decoder;
}

size_t encryption_lead(const EntryEncryption *e) {
    if (e->cipher == Cipher::ZipCrypto) return ZIPCRYPTO_HEADER_SIZE;
    if (e->cipher == Cipher::Aes) return aes_key_size(e) / 2 + AES_CHECK_SIZE;
    return 0;
}

size_t encryption_trail(const EntryEncryption *e) {
    return e->cipher == Cipher::Aes ? AES_CODE_SIZE : 0;
}

KeyCheck check_password(StreamContext *ctx, const EntryEncryption *encryption, uint8_t check_byte) {
    if (!password_shared.known && !password_shared.asked) coro_yield(ctx, YIELD_NEED_PASSWORD);
    if (!password_shared.known) return KeyCheck::NoPassword;
    get_bytes(ctx, header, encryption_lead(encryption));
    if (ctx->in_cut) return KeyCheck::Cut;
    cipher = encryption->cipher;
    const KeyCheck key =
        cipher == Cipher::Aes ? check_aes(encryption) : check_zipcrypto(check_byte);
    if (key != KeyCheck::Passed) decryption_end(); // what a wrong password gave is wiped too
    return key;
}

Authentication authenticate_entry(StreamContext *ctx, const EntryEncryption *encryption) {
    if (encryption->cipher != Cipher::Aes) return Authentication::None;
    get_bytes(ctx, code_stored, AES_CODE_SIZE);
    const bool computed = hmac_sha1_end(code_computed);
    const bool held = computed && !mac_failed && !ctx->in_cut &&
                      std::memcmp(code_computed, code_stored, AES_CODE_SIZE) == 0;
    return held ? Authentication::Held : Authentication::Failed;
}

void decryption_end(void) {
    crypto_end();
    wipe_secret(keys, sizeof keys);
    wipe_secret(header, sizeof header);
    wipe_secret(derived, sizeof derived);
    if (counter > 1) wipe_secret(keystream, sizeof keystream);
    counter = 0;
    wipe_secret(plain, plain_high);
    plain_high = 0;
}
