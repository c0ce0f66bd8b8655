// The three primitives AES entries need, from the platform's library: libcrypto on Linux,
// Windows' CNG elsewhere. No cipher is written here. One key and one MAC at a time, held by
// the backend in its own static state; every function is false where the library failed.
#pragma once

#include <cstddef>
#include <cstdint>

// PBKDF2 with HMAC-SHA1: out_size bytes of key from password and salt.
bool pbkdf2_hmac_sha1(const uint8_t *password, size_t password_size, const uint8_t *salt,
                      size_t salt_size, uint32_t rounds, uint8_t *out, size_t out_size);

// AES in ECB mode under key (16, 24 or 32 bytes): size, a multiple of 16, bytes from in to out.
bool aes_ecb_begin(const uint8_t *key, size_t key_size);
bool aes_ecb_encrypt(const uint8_t *in, uint8_t *out, size_t size);

// HMAC-SHA1 under key over the bytes given to the updates; hmac_sha1_end writes its 20 bytes.
constexpr size_t SHA1_SIZE = 20;
bool hmac_sha1_begin(const uint8_t *key, size_t key_size);
bool hmac_sha1_update(const uint8_t *bytes, size_t size);
bool hmac_sha1_end(uint8_t *digest);

// Forgets the key and the MAC's state, wiping what the backend held of them.
void crypto_end(void);

// Overwrites size bytes at p in a way the compiler may not drop as a dead store.
void wipe_secret(void *p, size_t size);
