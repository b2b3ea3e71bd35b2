#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quill {

// One file of a Manifest.mbdb: where it lies on the device, its key when the backup is
// encrypted, its size and protection class. Its bytes lie in the backup folder under the SHA-1
// of domain + "-" + path.
struct MbdbRecord {
    std::string domain;
    std::string path;
    std::string linkTarget;
    std::string dataHash;
    std::string encryptionKey;  // empty, or the protection class (4 bytes) and the wrapped key
    std::uint16_t mode = 0;
    std::uint64_t size = 0;
    std::uint8_t protectionClass = 0;
    std::vector<std::pair<std::string, std::string>> properties;

    [[nodiscard]] bool isRegularFile() const noexcept { return (mode & 0xF000) == 0x8000; }
};

// Parses a Manifest.mbdb: "mbdb" 05 00, then records of five length-prefixed strings (a 16-bit
// big-endian length, 0xFFFF for an empty one), 40 fixed bytes and name/value properties.
// Throws quill::Error for another header or a record cut off.
[[nodiscard]] std::vector<MbdbRecord> parseMbdb(std::span<const std::uint8_t> bytes);

}  // namespace quill
