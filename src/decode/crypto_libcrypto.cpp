// The AES primitives from OpenSSL's libcrypto: AES by EVP (the processor's AES instructions
// where it has them), HMAC by EVP_MAC, PBKDF2 by PKCS5_PBKDF2_HMAC.
#include "decode/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>

namespace {

// The cipher context and the fetched HMAC algorithm are created on first need and then reused,
// while each MAC gets a fresh context. crypto_end frees both contexts but keeps the algorithm for
// later MACs.
EVP_CIPHER_CTX *cipher;
EVP_MAC *hmac;
EVP_MAC_CTX *mac;

const EVP_CIPHER *aes_ecb_of(size_t key_size) {
    switch (key_size) {
    case 16:
        return EVP_aes_128_ecb();
    case 24:
        return EVP_aes_192_ecb();
    case 32:
        return EVP_aes_256_ecb();
    }
    // Any other key size gives null, which aes_ecb_begin turns into false before it touches the
    // cipher.
    return nullptr;
}

} // namespace

bool pbkdf2_hmac_sha1(const uint8_t *password, size_t password_size, const uint8_t *salt,
                      size_t salt_size, uint32_t rounds, uint8_t *out, size_t out_size) {
    // libcrypto takes these lengths as int, so a larger size_t would be narrowed to a wrong
    // length.
    if (password_size > INT_MAX || salt_size > INT_MAX || out_size > INT_MAX) return false;
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(password),
                             static_cast<int>(password_size), salt, static_cast<int>(salt_size),
                             static_cast<int>(rounds), EVP_sha1(), static_cast<int>(out_size),
                             out) == 1;
}

bool aes_ecb_begin(const uint8_t *key, size_t key_size) {
    const EVP_CIPHER *kind = aes_ecb_of(key_size);
    if (!kind) return false;
    if (!cipher && !(cipher = EVP_CIPHER_CTX_new())) return false;
    if (EVP_EncryptInit_ex(cipher, kind, nullptr, key, nullptr) != 1) return false;
    return EVP_CIPHER_CTX_set_padding(cipher, 0) == 1;
}

bool aes_ecb_encrypt(const uint8_t *in, uint8_t *out, size_t size) {
    // Only whole blocks pass: 48 bytes are three, while 40 would leave 8 waiting in the context
    // for the next call.
    if (size > INT_MAX || size % 16) return false;
    int written = 0;
    return EVP_EncryptUpdate(cipher, out, &written, in, static_cast<int>(size)) == 1 &&
           static_cast<size_t>(written) == size;
}

bool hmac_sha1_begin(const uint8_t *key, size_t key_size) {
    if (!hmac && !(hmac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr))) return false;
    // Freeing null does nothing, so the first call needs no check. If no new context can be made,
    // mac ends up null and the update and end functions return false.
    EVP_MAC_CTX_free(mac);
    if (!(mac = EVP_MAC_CTX_new(hmac))) return false;
    // Static, as every record and buffer of code that runs inside the walk.
    static char digest[] = OSSL_DIGEST_NAME_SHA1;
    static OSSL_PARAM params[2];
    // A length of 0 has libcrypto measure the string itself.
    params[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0);
    params[1] = OSSL_PARAM_construct_end();
    return EVP_MAC_init(mac, key, key_size, params) == 1;
}

bool hmac_sha1_update(const uint8_t *bytes, size_t size) {
    return mac && EVP_MAC_update(mac, bytes, size) == 1;
}

bool hmac_sha1_end(uint8_t *digest) {
    size_t written = 0;
    return mac && EVP_MAC_final(mac, digest, &written, SHA1_SIZE) == 1 && written == SHA1_SIZE;
}

void crypto_end(void) {
    // Both free calls wipe the key schedules they held.
    EVP_CIPHER_CTX_free(cipher);
    // Null makes the next aes_ecb_begin create a new context, and a repeated crypto_end harmless.
    cipher = nullptr;
    EVP_MAC_CTX_free(mac);
    mac = nullptr;
}

void wipe_secret(void *p, size_t size) {
    OPENSSL_cleanse(p, size);
}
