#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/KeyBag.h"

namespace quill {

// One device file as a backup's manifest names it: where its bytes lie in the backup folder,
// and, in an encrypted backup, its key and size.
struct BackupFile {
    std::filesystem::path file;
    std::string name;  // how the backup names it, for messages
    std::optional<StoredFileKey> key;
    std::optional<std::uint64_t> size;
    // The manifest gives the file a key, read or not.
    bool keyed = false;
};

// The manifest of a backup of the layouts that have one (Manifest.db, Manifest.mbdb, the
// *.mdinfo files): the device's files by domain and path. A file is reached only through it,
// at the place the manifest gives (a fileID or the SHA-1 of its domain and path), never by a
// path made from a name read elsewhere.
class BackupManifest {
public:
    virtual ~BackupManifest() = default;
    // The regular file the manifest lists under the domain and path (the first one when it lists
    // several); nothing when it lists none. Throws quill::Error when its record cannot be read.
    virtual std::optional<BackupFile> find(std::string_view domain, std::string_view path) = 0;
    // The paths of the domain's regular files whose path begins with the prefix.
    virtual std::vector<std::string> pathsUnder(std::string_view domain,
                                                std::string_view prefix) = 0;
    // Writes the file's bytes to target (owner-only, whole or not at all), decrypted with its own
    // key in an encrypted backup. Throws quill::Error when the file is a link that leads out of
    // the backup folder, is not a regular file, or cannot be read or decrypted.
    virtual void copyFile(const BackupFile& file, const std::filesystem::path& target) = 0;
};

}  // namespace quill
