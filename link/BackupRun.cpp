#include "link/BackupRun.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/Error.h"
#include "common/FileIo.h"
#include "link/RecordReader.h"

namespace quill {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};

// Closes a descriptor on every way out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool startsLikeSqlite(int fd) {
    std::array<char, 16> head{};
    const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    return n == ssize_t(head.size()) && std::string_view(head.data(), head.size()) == kSqliteMagic;
}

// Copies the open file whole to target (owner-only, replacing an earlier file only once the
// copy is complete).
void copyWhole(int fd, const fs::path& source, const fs::path& target) {
    AtomicFileWriter writer(target);
    std::vector<std::uint8_t> buffer(1 << 20);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error(describeErrno("Cannot read file", source));
        }
        if (n == 0) break;
        writer.write({buffer.data(), static_cast<std::size_t>(n)});
        offset += n;
    }
    writer.commit();
}

struct RawDatabase {
    std::string_view fileId;
    std::string_view indexKey;
    std::string_view workFile;
};

constexpr RawDatabase kRawDatabases[] = {
    {kMessageDbFileId, kGetSMSDB, kMessageDbFile},
    {kAddressBookFileId, kGetAddressbook, kAddressBookFile},
};

}  // namespace

fs::path deviceBackupRoot(const fs::path& appData) {
    return appData / "Apple Computer" / "MobileSync" / "Backup";
}

fs::path movedAsideFolder(const fs::path& deviceFolder) {
    fs::path folder = deviceFolder;
    folder += std::string(kMovedAsideSuffix);
    return folder;
}

bool renameFolderNoReplace(const fs::path& from, const fs::path& to, std::string* why) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) {
        if (why) *why = std::strerror(errno);
        return false;
    }
#endif
    // A file system without the flag: the check and the rename are two steps.
    std::error_code ec;
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) {
        if (why) *why = "the name is taken";
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        if (why) *why = std::strerror(errno);
        return false;
    }
    return true;
}

bool DeleteBackupFolder(const fs::path& folder, const LogSink& log) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (status.type() == fs::file_type::not_found) return false;
    // remove_all removes symbolic links themselves and never enters what they point to.
    fs::remove_all(folder, ec);
    if (ec || fs::symlink_status(folder).type() != fs::file_type::not_found) {
        log("CMSynvFinish:688686499:" + folder.string() + (ec ? " (" + ec.message() + ")" : ""));
        return false;
    }
    return true;
}

RepairOutcome repairInterruptedRun(const fs::path& deviceFolder, const LogSink& log) {
    const fs::path aside = movedAsideFolder(deviceFolder);
    std::error_code ec;
    // A run sets aside whatever has the device folder's name: a folder, or the link to one
    // where the user keeps the backup elsewhere.
    const fs::file_type asideType = fs::symlink_status(aside, ec).type();
    if (asideType != fs::file_type::directory && asideType != fs::file_type::symlink)
        return RepairOutcome::NothingToRepair;
    RepairOutcome outcome = RepairOutcome::RenamedBack;
    if (fs::symlink_status(deviceFolder, ec).type() != fs::file_type::not_found) {
        // The set-aside folder is the user's; the other one is what the interrupted run's tool
        // wrote.
        if (!DeleteBackupFolder(deviceFolder, log)) {
            log("RepairBackupFolder:Cannot remove the interrupted run's backup " +
                deviceFolder.string() + "; the earlier backup stays at " + aside.string());
            return RepairOutcome::Failed;
        }
        log("RepairBackupFolder:Removed the backup of an interrupted run " + deviceFolder.string());
        outcome = RepairOutcome::ReplacedLeftover;
    }
    std::string why;
    if (!renameFolderNoReplace(aside, deviceFolder, &why)) {
        log("RepairBackupFolder:Cannot rename " + aside.string() + " back: " + why);
        return RepairOutcome::Failed;
    }
    log("RepairBackupFolder:Renamed the earlier backup back to " + deviceFolder.string());
    return outcome;
}

void repairInterruptedRuns(const fs::path& root, const LogSink& log) {
    std::error_code ec;
    std::vector<fs::path> devices;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > kMovedAsideSuffix.size() && name.ends_with(kMovedAsideSuffix) &&
            (it->is_directory(ec) || it->is_symlink(ec)))
            devices.push_back(root / name.substr(0, name.size() - kMovedAsideSuffix.size()));
    }
    for (const fs::path& device : devices)
        repairInterruptedRun(device, log);
}

bool bothDatabasesFound(const BackupIndex& index) {
    return !index.Value(kGetSMSDB).empty() && !index.Value(kGetAddressbook).empty();
}

ScanOutcome scanBackupFolder(const fs::path& folder, const fs::path& workFolder, BackupIndex& index,
                             const LogSink& log) {
    ScanOutcome outcome;
    const auto note = [&](ExtractedFile found) {
        if (found == ExtractedFile::MessageDatabase) outcome.messageDbFound = true;
        if (found == ExtractedFile::AddressBook) outcome.addressBookFound = true;
    };

    // The record files, in the order the folder lists them.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const fs::path& path = entry.path();
        if (path.extension() != ".mdbackup") continue;
        if (index.Contains(path.filename().string())) continue;
        note(FileManage(path, workFolder, index, log));
        if (bothDatabasesFound(index)) return outcome;
    }

    // The files of the newer layouts, wherever the tool has put them so far.
    bool wanted = false;
    for (const RawDatabase& db : kRawDatabases)
        wanted |= index.Value(db.indexKey).empty();
    if (!wanted) return outcome;
    std::error_code ec;
    for (fs::recursive_directory_iterator
             it(folder, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        if (!it->is_regular_file(entryError) || it->is_symlink(entryError)) continue;
        const std::string name = it->path().filename().string();
        for (const RawDatabase& db : kRawDatabases) {
            if (name != db.fileId || !index.Value(db.indexKey).empty()) continue;
            const fs::path& path = it->path();
            // The tool is still writing it: a later scan takes it.
            if (isHeldOpenElsewhere(path)) continue;
            Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
            if (fd.fd < 0) {
                log("TimerSyncStartTimer: " + describeErrno("Cannot open file", path));
                continue;
            }
            if (!startsLikeSqlite(fd.fd)) {
                outcome.encryptedFile = path;
                continue;
            }
            try {
                copyWhole(fd.fd, path, workFolder / std::string(db.workFile));
            } catch (const std::exception& e) {
                log(std::string("TimerSyncStartTimer: ") + e.what());
                continue;
            }
            index.SetValue(db.indexKey, path.lexically_relative(folder).string());
            note(db.indexKey == kGetSMSDB ? ExtractedFile::MessageDatabase
                                          : ExtractedFile::AddressBook);
        }
        if (bothDatabasesFound(index)) break;
    }
    return outcome;
}

}  // namespace quill
