#include "export/TraditionalCipher.h"

#include <array>

namespace quill {

namespace {

// The CRC-32 table (reflected polynomial 0xEDB88320) the cipher's key schedule uses.
constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

// One byte into a running CRC-32 register (without the inversions around a whole checksum).
constexpr std::uint32_t crcStep(std::uint32_t crc, std::uint8_t byte) noexcept {
    return kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

}  // namespace

TraditionalDecrypter::TraditionalDecrypter(std::string_view password) noexcept {
    for (const char c : password)
        update(std::uint8_t(c));
}

void TraditionalDecrypter::update(std::uint8_t plain) noexcept {
    key0_ = crcStep(key0_, plain);
    key1_ = (key1_ + (key0_ & 0xFF)) * 134775813u + 1;
    key2_ = crcStep(key2_, std::uint8_t(key1_ >> 24));
}

void TraditionalDecrypter::decrypt(std::span<std::uint8_t> bytes) noexcept {
    // The keys live in locals so the loop keeps them in registers.
    std::uint32_t k0 = key0_, k1 = key1_, k2 = key2_;
    for (std::uint8_t& b : bytes) {
        const std::uint32_t t = (k2 | 2) & 0xFFFF;
        const auto plain = std::uint8_t(b ^ ((t * (t ^ 1)) >> 8));
        b = plain;
        k0 = crcStep(k0, plain);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = crcStep(k2, std::uint8_t(k1 >> 24));
    }
    key0_ = k0;
    key1_ = k1;
    key2_ = k2;
}

bool traditionalHeaderChecks(std::uint8_t last, bool hasCrc, std::uint32_t crc, bool hasMtime,
                             std::time_t mtime) noexcept {
    if (!hasCrc && !hasMtime) return true;
    if (hasCrc && last == std::uint8_t(crc >> 24)) return true;
    if (hasMtime) {
        // The DOS time is local time, as the archive's writer and libzip reckon it.
        std::tm local{};
        if (localtime_r(&mtime, &local)) {
            const unsigned dosTime = unsigned((local.tm_hour & 0x1F) << 11) |
                                     unsigned((local.tm_min & 0x3F) << 5) |
                                     unsigned((local.tm_sec >> 1) & 0x1F);
            if (last == std::uint8_t(dosTime >> 8)) return true;
        }
    }
    return false;
}

}  // namespace quill
