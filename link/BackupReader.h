#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/Error.h"
#include "common/LogSink.h"
#include "link/BackupFolder.h"
#include "link/BackupManifest.h"
#include "link/KeyBag.h"

namespace quill {

// How a backup folder holds the device's files, told by what lies in it.
enum class BackupLayout {
    Records,       // *.mdbackup: each record a property list with the file's path and bytes
    MdinfoMddata,  // *.mdinfo with the file's domain and path, *.mddata with its bytes
    Mbdb,          // Manifest.mbdb, the files flat under the SHA-1 of domain-path
    ManifestDb,    // Manifest.db (SQLite), the files under fileID[0:2]/fileID
};

// A short name of the layout for people: "Manifest.db", "Manifest.mbdb", ...
[[nodiscard]] std::string_view layoutName(BackupLayout layout);

// What a backup folder is and what its Info.plist and Manifest.plist say of it.
struct BackupDescription {
    BackupLayout layout = BackupLayout::Records;
    bool encrypted = false;                  // Manifest.plist "IsEncrypted"
    std::string deviceName;                  // Info.plist "Device Name"; empty when unknown
    std::string iosVersion;                  // Info.plist "Product Version"; empty when unknown
    std::optional<std::int64_t> lastBackup;  // Info.plist "Last Backup Date", Unix seconds
};

// Looks at a backup folder. Throws quill::Error when it cannot be read or holds no backup of a
// known layout.
[[nodiscard]] BackupDescription describeBackup(const std::filesystem::path& folder);

// The password given for an encrypted backup does not open it.
class WrongPasswordError : public Error {
public:
    WrongPasswordError() : Error("Wrong backup password") {}
};

// The key bag of an encrypted backup, still locked. Throws quill::Error when Manifest.plist has
// none or it cannot be read.
[[nodiscard]] KeyBag readBackupKeyBag(const std::filesystem::path& folder);

// Finds the message database and the address book of a backup and writes them to the two
// working files of the out folder. One implementation per layout.
class BackupReader {
public:
    virtual ~BackupReader() = default;
    // Writes outFolder/sdb.orb and outFolder/sab.orb (owner-only) as far as the backup holds
    // them; a database that cannot be read is logged and left out. The backup folder is only
    // read. Throws quill::Error when the backup's index cannot be read at all.
    virtual ExtractedDatabases extract(const std::filesystem::path& outFolder,
                                       const LogSink& log) = 0;
    // The backup's manifest, read on first use, for the files beyond the two databases;
    // nullptr for the record layout, which has none. Throws quill::Error when it cannot be read.
    virtual BackupManifest* manifest(const LogSink&) { return nullptr; }
};

// The reader of a backup folder's layout. An encrypted backup needs its key bag, unlocked;
// without one this throws quill::Error.
[[nodiscard]] std::unique_ptr<BackupReader> openBackupReader(const std::filesystem::path& folder,
                                                             const BackupDescription& description,
                                                             const KeyBag* keys = nullptr);

// All in one: reads the two databases of a backup folder of any layout into the out folder,
// unlocking an encrypted one with the password (which takes seconds: not on a GUI thread).
// Throws WrongPasswordError for a wrong password, quill::Error for a missing one or a backup
// that cannot be read.
ExtractedDatabases extractBackup(const std::filesystem::path& folder,
                                 const std::filesystem::path& outFolder,
                                 const std::optional<std::string>& password, const LogSink& log);

// The working files of the folder (sdb.orb, sab.orb) that were just decrypted from an encrypted
// backup are noted in a mark beside them (by device and inode), so that they are removed when
// the program ends, or at its next start after a crash, as the copies unpacked from an archive
// are. Files that replaced them since (a device's read-out) are not the noted ones and stay.
void markDecryptedCopies(const std::filesystem::path& workFolder);
// Removes the noted copies that are still there, and the mark. Throws nothing; returns what
// could not be removed, for the log.
std::string removeDecryptedCopies(const std::filesystem::path& workFolder);

// Where the two databases lie on the device.
inline constexpr std::string_view kHomeDomain = "HomeDomain";
inline constexpr std::string_view kMessageDbDevicePath = "Library/SMS/sms.db";
inline constexpr std::string_view kAddressBookDevicePath =
    "Library/AddressBook/AddressBook.sqlitedb";

}  // namespace quill
