#include "link/BackupReader.h"

#include <system_error>

#include "common/CaseInsensitive.h"
#include "common/FileIo.h"
#include "link/Plist.h"

namespace quill {

namespace fs = std::filesystem;

std::string_view layoutName(BackupLayout layout) {
    switch (layout) {
        case BackupLayout::Records:
            return "mdbackup records";
        case BackupLayout::MdinfoMddata:
            return "mdinfo/mddata";
        case BackupLayout::Mbdb:
            return "Manifest.mbdb";
        case BackupLayout::ManifestDb:
            return "Manifest.db";
    }
    return "unknown";
}

namespace {

// The layout from the folder's content: the manifest of the newer layouts first, then the
// per-file kinds of the older ones.
std::optional<BackupLayout> detectLayout(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_regular_file(folder / "Manifest.db", ec)) return BackupLayout::ManifestDb;
    if (fs::is_regular_file(folder / "Manifest.mbdb", ec)) return BackupLayout::Mbdb;
    fs::directory_iterator it(folder, ec);
    if (ec) throw Error("Cannot read folder " + folder.string() + ": " + ec.message());
    bool records = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string ext = it->path().extension().string();
        if (equalsIgnoreCase(ext, ".mdinfo")) return BackupLayout::MdinfoMddata;
        if (equalsIgnoreCase(ext, ".mdbackup")) records = true;
    }
    if (ec) throw Error("Cannot read folder " + folder.string() + ": " + ec.message());
    if (records) return BackupLayout::Records;
    return std::nullopt;
}

// A property list of the folder, or an empty one when it is missing or unreadable: the two
// lists only describe the backup.
Plist optionalPlist(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {};
    try {
        return Plist::fromFile(path);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

BackupDescription describeBackup(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw Error("Not a folder: " + folder.string());
    const std::optional<BackupLayout> layout = detectLayout(folder);
    if (!layout)
        throw Error("No iPhone backup in " + folder.string() +
                    " (no Manifest.db, Manifest.mbdb, *.mdinfo or *.mdbackup)");
    BackupDescription d;
    d.layout = *layout;
    const Plist info = optionalPlist(folder / "Info.plist");
    const Plist manifest = optionalPlist(folder / "Manifest.plist");
    d.deviceName = plistString(info.root(), "Device Name").value_or("");
    d.iosVersion = plistString(info.root(), "Product Version").value_or("");
    if (d.iosVersion.empty())
        d.iosVersion =
            plistString(plistItem(manifest.root(), "Lockdown"), "ProductVersion").value_or("");
    d.lastBackup = plistDate(info.root(), "Last Backup Date");
    d.encrypted = plistBool(manifest.root(), "IsEncrypted").value_or(false);
    return d;
}

KeyBag readBackupKeyBag(const fs::path& folder) {
    const Plist manifest = Plist::fromFile(folder / "Manifest.plist");
    const std::optional<std::string> bag = plistDataItem(manifest.root(), "BackupKeyBag");
    if (!bag) throw Error("The encrypted backup's Manifest.plist has no BackupKeyBag");
    return KeyBag::parse(asBytes(*bag));
}

}  // namespace quill
