// The AES primitives from Windows' own CNG (bcrypt.dll): the system's validated module, with the
// processor's AES instructions, and no third-party library to build and ship. It is loaded from
// the system folder when an AES entry first needs it, so that the program imports nothing but
// KERNEL32.dll and msvcrt.dll and starts without it.
#include "decode/crypto.h"

#include <windows.h>

#include <bcrypt.h>

namespace {

struct Cng {
    decltype(&BCryptOpenAlgorithmProvider) open_algorithm;
    decltype(&BCryptSetProperty) set_property;
    decltype(&BCryptGenerateSymmetricKey) generate_key;
    decltype(&BCryptEncrypt) encrypt;
    decltype(&BCryptDestroyKey) destroy_key;
    decltype(&BCryptCreateHash) create_hash;
    decltype(&BCryptHashData) hash_data;
    decltype(&BCryptFinishHash) finish_hash;
    decltype(&BCryptDestroyHash) destroy_hash;
    decltype(&BCryptDeriveKeyPBKDF2) derive_pbkdf2;
};

Cng cng;
bool bound, binding_failed;
BCRYPT_ALG_HANDLE aes_algorithm, hmac_algorithm;
BCRYPT_KEY_HANDLE key;
BCRYPT_HASH_HANDLE mac;

template <typename F> bool bind(HMODULE dll, F *to, const char *name) {
    *to = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(dll, name)));
    return *to != nullptr;
}

bool succeeded(NTSTATUS status) {
    return status >= 0;
}

// Binds the library and opens AES in ECB mode and HMAC-SHA1, once a run; false from then on
// where any of it failed.
bool ready() {
    if (bound || binding_failed) return bound;
    binding_failed = true;
    HMODULE dll = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dll) return false;
    const bool all = bind(dll, &cng.open_algorithm, "BCryptOpenAlgorithmProvider") &&
                     bind(dll, &cng.set_property, "BCryptSetProperty") &&
                     bind(dll, &cng.generate_key, "BCryptGenerateSymmetricKey") &&
                     bind(dll, &cng.encrypt, "BCryptEncrypt") &&
                     bind(dll, &cng.destroy_key, "BCryptDestroyKey") &&
                     bind(dll, &cng.create_hash, "BCryptCreateHash") &&
                     bind(dll, &cng.hash_data, "BCryptHashData") &&
                     bind(dll, &cng.finish_hash, "BCryptFinishHash") &&
                     bind(dll, &cng.destroy_hash, "BCryptDestroyHash") &&
                     bind(dll, &cng.derive_pbkdf2, "BCryptDeriveKeyPBKDF2");
    if (!all) return false;
    static wchar_t ecb[] = BCRYPT_CHAIN_MODE_ECB;
    if (!succeeded(cng.open_algorithm(&aes_algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0)) ||
        !succeeded(cng.set_property(aes_algorithm, BCRYPT_CHAINING_MODE,
                                    reinterpret_cast<PUCHAR>(ecb), sizeof ecb, 0)) ||
        !succeeded(cng.open_algorithm(&hmac_algorithm, BCRYPT_SHA1_ALGORITHM, nullptr,
                                      BCRYPT_ALG_HANDLE_HMAC_FLAG)))
        return false;
    binding_failed = false;
    bound = true;
    return true;
}

ULONG count_of(size_t size) {
    return static_cast<ULONG>(size);
}

} // namespace

bool pbkdf2_hmac_sha1(const uint8_t *password, size_t password_size, const uint8_t *salt,
                      size_t salt_size, uint32_t rounds, uint8_t *out, size_t out_size) {
    if (!ready()) return false;
    // CNG takes no null key: an empty password is one byte offered and none counted.
    static UCHAR none[1];
    PUCHAR secret = password_size ? const_cast<PUCHAR>(password) : none;
    return succeeded(cng.derive_pbkdf2(hmac_algorithm, secret, count_of(password_size),
                                       const_cast<PUCHAR>(salt), count_of(salt_size), rounds, out,
                                       count_of(out_size), 0));
}

bool aes_ecb_begin(const uint8_t *key_bytes, size_t key_size) {
    if (!ready()) return false;
    if (key) cng.destroy_key(key);
    key = nullptr;
    return succeeded(cng.generate_key(aes_algorithm, &key, nullptr, 0,
                                      const_cast<PUCHAR>(key_bytes), count_of(key_size), 0));
}

bool aes_ecb_encrypt(const uint8_t *in, uint8_t *out, size_t size) {
    ULONG written = 0;
    return key && size % 16 == 0 &&
           succeeded(cng.encrypt(key, const_cast<PUCHAR>(in), count_of(size), nullptr, nullptr, 0,
                                 out, count_of(size), &written, 0)) &&
           written == size;
}

bool hmac_sha1_begin(const uint8_t *key_bytes, size_t key_size) {
    if (!ready()) return false;
    if (mac) cng.destroy_hash(mac);
    mac = nullptr;
    return succeeded(cng.create_hash(hmac_algorithm, &mac, nullptr, 0,
                                     const_cast<PUCHAR>(key_bytes), count_of(key_size), 0));
}

bool hmac_sha1_update(const uint8_t *bytes, size_t size) {
    return mac && succeeded(cng.hash_data(mac, const_cast<PUCHAR>(bytes), count_of(size), 0));
}

bool hmac_sha1_end(uint8_t *digest) {
    return mac && succeeded(cng.finish_hash(mac, digest, SHA1_SIZE, 0));
}

void crypto_end(void) {
    // The handles' own objects, which CNG allocated, are wiped as they are destroyed.
    if (key) cng.destroy_key(key);
    key = nullptr;
    if (mac) cng.destroy_hash(mac);
    mac = nullptr;
}

void wipe_secret(void *p, size_t size) {
    SecureZeroMemory(p, size);
}
