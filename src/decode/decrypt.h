// Encrypted entries: the password the driver provides, its check against an entry's encryption
// header, and the stage that decrypts the entry's bytes in front of its method's decoder, behind
// the same decoder contract. ZipCrypto's key schedule is our own; AES, its key derivation and
// its authentication code come from the platform's library (crypto.h). Runs inside the walk.
#pragma once

#include "coro/coro.h"
#include "decode/decode.h"
#include "zip/zip.h"

#include <cstddef>
#include <cstdint>

// The walk met an encrypted entry and no password is known: the driver may ask for one (once
// a run) and answers in password_shared.
constexpr int32_t YIELD_NEED_PASSWORD = 6;

constexpr size_t PASSWORD_MAX = 1024;

// The run's password. The driver fills it before the walk or when asked, and wipes it when
// the run ends; nothing else keeps a copy.
struct PasswordShared {
    uint8_t bytes[PASSWORD_MAX];
    size_t length;
    bool known; // bytes[0..length) is the password (it may be empty)
    bool asked; // the driver was asked once already: it is not asked again
};
extern PasswordShared password_shared;

// What the encryption header said of the password, or why there was none to check.
enum class KeyCheck : uint8_t {
    Passed,
    NoPassword,
    WrongPassword,
    Unsupported,   // a cipher not decrypted here
    EndUnknown,    // streamed, by a method whose data does not tell where it ends
    TooShort,      // the data is shorter than the encryption's own bytes
    LibraryFailed, // the cryptographic library failed
    Cut,           // the input ended inside the encryption header
};

// The bytes the cipher adds to an entry's data: before it (ZipCrypto's header, AES's salt and
// password check) and after it (AES's authentication code).
size_t encryption_lead(const EntryEncryption *encryption);
size_t encryption_trail(const EntryEncryption *encryption);

// Reads the entry's encryption header at in_cur, asking the driver for the password first if
// none is known, and checks the password against it. Passed: the keys are ready for
// DECRYPTING_DECODER; otherwise nothing past the header was read (nothing at all without a
// password). check_byte: ZipCrypto's, the last header byte a right password yields.
KeyCheck check_password(StreamContext *ctx, const EntryEncryption *encryption, uint8_t check_byte);

// The stage: decrypts the offered bytes into a buffer of its own and offers them to inner, the
// entry's method's decoder, reporting consumed exactly what inner consumed. Set inner with
// decrypt_in_front_of before decode_entry, after a passed check.
extern const DecoderLibrary DECRYPTING_DECODER;
void decrypt_in_front_of(const DecoderLibrary *inner);

// After the decoding: for AES, reads the authentication code after the data at in_cur and holds
// it against the one computed over the bytes the decoder consumed; for ZipCrypto, None.
Authentication authenticate_entry(StreamContext *ctx, const EntryEncryption *encryption);

// Wipes the keys of the entry decrypted last.
void decryption_end(void);
