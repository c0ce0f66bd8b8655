// The decryption stage in front of a decoder, over input windows of any size: each byte is
// decrypted once and in order, the decoder sees exactly the plaintext, the stage reports
// consumed exactly what the decoder consumed (so the byte after an entry's data is the next the
// walk reads), and an AES entry's code covers exactly its data. Real writers' archives, wrong
// passwords and flipped bytes are the end-to-end tests' (tests/extract/extract_encrypted_test.py).
#include "decode/builtin.h"
#include "decode/crypto.h"
#include "decode/decrypt.h"
#include "support/feeder.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

namespace {

const std::string PASSWORD = "stage password";
constexpr uint8_t AFTER_ENTRY = 0xEE;

EntryEncryption encryption;
const DecoderLibrary *inner;
EntryBudget budget;
uint8_t check_byte;
KeyCheck key;
DecodeResult result;
Authentication authentication;
int32_t byte_after;

void body_decrypts_one_entry(StreamContext *c) {
    key = check_password(c, &encryption, check_byte);
    if (key == KeyCheck::Passed) {
        decrypt_in_front_of(inner);
        result = decode_entry(c, &DECRYPTING_DECODER, budget, NO_OUTPUT_LIMIT);
        if (result.outcome == DecodeOutcome::Decoded)
            authentication = authenticate_entry(c, &encryption);
        decryption_end();
    }
    byte_after = get_byte(c);
    coro_yield(c, YIELD_DONE);
}

Bytes deflated(const Bytes &data) {
    z_stream z = {};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// An AES entry's data as the format lays it out: salt, password check, the data encrypted in
// CTR mode with a little-endian counter from 1, and the first 10 bytes of the HMAC over it.
Bytes aes_encrypted(const Bytes &data, uint8_t strength) {
    const size_t key_size = 8 + 8 * size_t{strength};
    Bytes salt(key_size / 2);
    for (size_t i = 0; i < salt.size(); i++)
        salt[i] = static_cast<uint8_t>(7 * i + 1);
    Bytes derived(2 * key_size + 2);
    EXPECT_TRUE(pbkdf2_hmac_sha1(reinterpret_cast<const uint8_t *>(PASSWORD.data()),
                                 PASSWORD.size(), salt.data(), salt.size(), 1000, derived.data(),
                                 derived.size()));
    EXPECT_TRUE(aes_ecb_begin(derived.data(), key_size));
    Bytes encrypted(data);
    for (size_t at = 0; at < data.size(); at += 16) {
        uint8_t counter[16] = {}, stream[16];
        const uint64_t n = at / 16 + 1;
        for (int i = 0; i < 8; i++)
            counter[i] = static_cast<uint8_t>(n >> (8 * i));
        EXPECT_TRUE(aes_ecb_encrypt(counter, stream, 16));
        for (size_t i = at; i < std::min(at + 16, data.size()); i++)
            encrypted[i] ^= stream[i - at];
    }
    uint8_t code[SHA1_SIZE];
    EXPECT_TRUE(hmac_sha1_begin(derived.data() + key_size, key_size));
    EXPECT_TRUE(hmac_sha1_update(encrypted.data(), encrypted.size()));
    EXPECT_TRUE(hmac_sha1_end(code));
    crypto_end();
    return cat({salt, Bytes(derived.end() - 2, derived.end()), encrypted, Bytes(code, code + 10)});
}

// A ZipCrypto entry's data: the 12-byte header ending in the check byte, then the data, each
// byte encrypted by the keys that the plaintext before it left.
Bytes zipcrypto_encrypted(const Bytes &data, uint8_t check) {
    uint32_t k[3] = {0x12345678, 0x23456789, 0x34567890};
    auto crc = [](uint32_t c, uint8_t b) {
        c ^= b;
        for (int i = 0; i < 8; i++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        return c;
    };
    auto update = [&](uint8_t p) {
        k[0] = crc(k[0], p);
        k[1] = (k[1] + (k[0] & 0xFF)) * 134775813u + 1;
        k[2] = crc(k[2], static_cast<uint8_t>(k[1] >> 24));
    };
    for (char c : PASSWORD)
        update(static_cast<uint8_t>(c));
    Bytes plain = cat({Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, check}, data});
    Bytes out;
    for (uint8_t p : plain) {
        const uint32_t t = (k[2] | 2) & 0xFFFF;
        out.push_back(p ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8));
        update(p);
    }
    return out;
}

Bytes sample_text(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>("zipwalk decrypts\n"[i % 17] + i / 4096 % 3);
    return b;
}

struct StageCase {
    const char *label;
    Cipher cipher;
    uint8_t strength; // AES only
    bool deflate;     // else stored
    size_t size;
};

TEST(DecryptionStage, GivesTheDecoderThePlaintextAndConsumesOnlyTheEntryOverAnyWindows) {
    const StageCase cases[] = {
        {"AES-128, stored", Cipher::Aes, 1, false, 100000},
        {"AES-192, deflated", Cipher::Aes, 2, true, 150000},
        {"AES-256, deflated", Cipher::Aes, 3, true, 150000},
        {"AES-256, empty", Cipher::Aes, 3, false, 0},
        {"ZipCrypto, stored", Cipher::ZipCrypto, 0, false, 100000},
        {"ZipCrypto, deflated", Cipher::ZipCrypto, 0, true, 150000},
    };
    std::memcpy(password_shared.bytes, PASSWORD.data(), PASSWORD.size());
    password_shared.length = PASSWORD.size();
    password_shared.known = true;
    for (const StageCase &c : cases) {
        const Bytes plain = sample_text(c.size);
        const Bytes data = c.deflate ? deflated(plain) : plain;
        check_byte = 0x5A;
        const Bytes entry = c.cipher == Cipher::Aes ? aes_encrypted(data, c.strength)
                                                    : zipcrypto_encrypted(data, check_byte);
        const Bytes stream = cat({entry, Bytes(16, AFTER_ENTRY)});
        for (size_t window : {size_t{1}, size_t{5}, size_t{23}, size_t{4099}, IN_BUF_SIZE}) {
            SCOPED_TRACE(std::string(c.label) + ", windows of " + std::to_string(window));
            encryption = {c.cipher, c.strength, 2, static_cast<uint16_t>(c.deflate ? 8 : 0)};
            inner = c.deflate ? &DEFLATE_DECODER : &STORED_DECODER;
            budget = c.deflate ? budget_to_decoder_end() : budget_of_length(data.size());
            authentication = Authentication::None;
            const FeedResult fed = feed(body_decrypts_one_entry, chunked(stream, window));
            ASSERT_EQ(key, KeyCheck::Passed);
            EXPECT_EQ(result.outcome, DecodeOutcome::Decoded);
            EXPECT_TRUE(fed.output == plain);
            EXPECT_EQ(authentication,
                      c.cipher == Cipher::Aes ? Authentication::Held : Authentication::None);
            EXPECT_EQ(byte_after, AFTER_ENTRY);
        }
    }
    password_shared = {};
}

} // namespace
