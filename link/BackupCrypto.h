#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/Error.h"
#include "common/FileIo.h"

namespace quill {

// The cryptographic steps of encrypted backups, all done by OpenSSL's libcrypto. Keys and
// bytes are held in std::string; every function throws quill::Error when libcrypto fails for
// a reason other than the ones its result reports.

// A key derivation was stopped by its cancel flag.
class DerivationCancelled : public Error {
public:
    DerivationCancelled() : Error("The key derivation was cancelled") {}
};

// PBKDF2 with HMAC-SHA256 or HMAC-SHA1: a key of `length` bytes. The rounds run in blocks; the
// cancel flag, when given, is looked at between blocks (a few milliseconds apart), and a flag
// that is set ends the derivation with DerivationCancelled.
[[nodiscard]] std::string pbkdf2Sha256(std::string_view password, std::string_view salt,
                                       std::uint32_t rounds, std::size_t length = 32,
                                       const std::atomic<bool>* cancel = nullptr);
[[nodiscard]] std::string pbkdf2Sha1(std::string_view password, std::string_view salt,
                                     std::uint32_t rounds, std::size_t length = 32,
                                     const std::atomic<bool>* cancel = nullptr);

// RFC 3394 key unwrap with an AES key of 16, 24 or 32 bytes. Nothing when the integrity check
// fails: the wrapping key is not the one the key was wrapped with.
[[nodiscard]] std::optional<std::string> aesUnwrapKey(std::string_view kek,
                                                      std::string_view wrapped);
// RFC 3394 key wrap (the fixtures of the tests make backups with it).
[[nodiscard]] std::string aesWrapKey(std::string_view kek, std::string_view key);

// AES-256-CBC with an all-zero IV over whole blocks, no padding handled: the caller removes it.
// The input must be a multiple of 16 bytes long.
class AesCbcDecryptor {
public:
    explicit AesCbcDecryptor(std::string_view key);
    AesCbcDecryptor(const AesCbcDecryptor&) = delete;
    AesCbcDecryptor& operator=(const AesCbcDecryptor&) = delete;
    ~AesCbcDecryptor();

    // Decrypts the next blocks into `out`, which must hold in.size() bytes.
    void update(std::span<const std::uint8_t> in, std::uint8_t* out);

private:
    void* ctx_ = nullptr;
};

// Decrypts a whole file's bytes and removes what follows its content: cut to `size` bytes when
// the size is known, otherwise the PKCS#7 padding. Throws quill::Error for a length that is not
// whole blocks or a size beyond the decrypted bytes.
[[nodiscard]] std::string decryptFileBytes(std::string_view key,
                                           std::span<const std::uint8_t> encrypted,
                                           std::optional<std::uint64_t> size);
// The same, written piece by piece into a file (for databases of any size).
void decryptFileTo(std::string_view key, std::span<const std::uint8_t> encrypted,
                   std::optional<std::uint64_t> size, AtomicFileWriter& out);

// AES-256-CBC encryption with a zero IV and PKCS#7 padding (for the test fixtures).
[[nodiscard]] std::string aesCbcEncrypt(std::string_view key, std::string_view plain);

// The SHA-1 digest of the text as 40 lower-case hexadecimal digits.
[[nodiscard]] std::string sha1Hex(std::string_view text);

// `n` random bytes from the system's generator.
[[nodiscard]] std::string randomBytes(std::size_t n);

}  // namespace quill
