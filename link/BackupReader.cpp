#include "link/BackupReader.h"

#include <sys/stat.h>

#include <system_error>

#include "common/CaseInsensitive.h"
#include "common/FileIo.h"
#include "link/Plist.h"
#include "link/RecordReader.h"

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
// lists only describe the backup. One made to overflow the parser is no backup's: refused.
Plist optionalPlist(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {};
    try {
        return Plist::fromFile(path);
    } catch (const PlistNestingError&) {
        throw;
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

namespace {

constexpr const char* kDecryptedMark = "decrypted.mark";

std::string identityOf(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

}  // namespace

void markDecryptedCopies(const fs::path& workFolder) {
    std::string mark;
    for (std::string_view name : {kMessageDbFile, kAddressBookFile})
        if (const std::string id = identityOf(workFolder / name); !id.empty())
            mark.append(name).append("=").append(id).append("\n");
    writeFileReplacing(workFolder / kDecryptedMark, asBytes(mark));
}

std::string removeDecryptedCopies(const fs::path& workFolder) {
    const fs::path markPath = workFolder / kDecryptedMark;
    std::error_code ec;
    if (!fs::exists(markPath, ec)) return {};
    std::string mark;
    try {
        MappedFile file(markPath);
        mark.assign(reinterpret_cast<const char*>(file.bytes().data()), file.bytes().size());
    } catch (const std::exception&) {
    }
    std::string failed;
    for (std::string_view name : {kMessageDbFile, kAddressBookFile}) {
        const fs::path file = workFolder / name;
        const std::string id = identityOf(file);
        if (id.empty() || mark.find(std::string(name) + "=" + id + "\n") == std::string::npos)
            continue;
        fs::remove(file, ec);
        if (ec) failed += " " + file.string() + ": " + ec.message();
    }
    fs::remove(markPath, ec);
    if (ec) failed += " " + markPath.string() + ": " + ec.message();
    return failed;
}

KeyBag readBackupKeyBag(const fs::path& folder) {
    const Plist manifest = Plist::fromFile(folder / "Manifest.plist");
    const std::optional<std::string> bag = plistDataItem(manifest.root(), "BackupKeyBag");
    if (!bag) throw Error("The encrypted backup's Manifest.plist has no BackupKeyBag");
    return KeyBag::parse(asBytes(*bag));
}

}  // namespace quill
