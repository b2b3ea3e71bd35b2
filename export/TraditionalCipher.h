#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string_view>

namespace quill {

// The traditional ZIP encryption (PKWARE's stream cipher keyed by the password), decrypting side.
// libzip decrypts it one byte per call into zlib's CRC function; this does the same arithmetic
// inline, several times faster, for entries that are read whole.
class TraditionalDecrypter {
public:
    // The bytes in front of an entry's encrypted data: random, except for the last, which checks
    // the password.
    static constexpr std::size_t kHeaderSize = 12;

    explicit TraditionalDecrypter(std::string_view password) noexcept;

    // Decrypts the bytes in place, continuing from the bytes decrypted before.
    void decrypt(std::span<std::uint8_t> bytes) noexcept;

private:
    void update(std::uint8_t plain) noexcept;

    std::uint32_t key0_ = 0x12345678, key1_ = 0x23456789, key2_ = 0x34567890;
};

// Whether the last byte of a decrypted header checks the password: it is the high byte of the
// entry's CRC-32, or of its DOS modification time when the writer did not know the CRC yet (as
// Info-ZIP writes it); libzip accepts either, and so does this. An entry that states neither
// cannot be checked and passes.
bool traditionalHeaderChecks(std::uint8_t last, bool hasCrc, std::uint32_t crc, bool hasMtime,
                             std::time_t mtime) noexcept;

}  // namespace quill
