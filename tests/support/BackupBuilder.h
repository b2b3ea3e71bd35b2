#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quill::test {

// One file of the device, as a backup holds it.
struct DeviceFile {
    std::string domain;
    std::string path;
    std::string bytes;
};

// The message database and the address book (HomeDomain) with the given bytes, beside a file
// of another domain and one more of the home domain, so that a reader has to pick.
std::vector<DeviceFile> deviceFilesWith(const std::string& messageDb,
                                        const std::string& addressBook);

struct BackupOptions {
    std::string deviceName = "Test iPhone";
    std::string iosVersion;                // Info.plist "Product Version"; none written when empty
    std::int64_t lastBackup = 1700000000;  // Unix seconds
    // Encrypted with this password when set (mbdb and Manifest.db layouts).
    std::optional<std::string> password;
    // Rounds of the key derivation; no SHA-256 step when sha256Rounds is 0 (before iOS 10.2).
    std::uint32_t sha256Rounds = 5;
    std::uint32_t sha1Rounds = 3;
    // An encrypted Manifest.db backup keeps its Manifest.db in the clear, with no ManifestKey
    // (as iOS 10.0 and 10.1 wrote them).
    bool plainManifest = false;
};

// Backup folders of each layout, written into `folder` (created when missing).
void writeRecordsBackup(const std::filesystem::path& folder, const std::vector<DeviceFile>& files,
                        const BackupOptions& options = {});
void writeMdinfoBackup(const std::filesystem::path& folder, const std::vector<DeviceFile>& files,
                       const BackupOptions& options = {});
void writeMbdbBackup(const std::filesystem::path& folder, const std::vector<DeviceFile>& files,
                     const BackupOptions& options = {});
void writeManifestDbBackup(const std::filesystem::path& folder,
                           const std::vector<DeviceFile>& files, const BackupOptions& options = {});

// The bytes of a Manifest.mbdb holding these files (all regular, unencrypted).
std::string buildMbdb(const std::vector<DeviceFile>& files);
// The bytes of a key bag for `password`, with class keys 1 to 4 (for the fuzz seeds and tests).
std::string buildKeyBag(const std::string& password, std::uint32_t sha256Rounds,
                        std::uint32_t sha1Rounds);

}  // namespace quill::test
