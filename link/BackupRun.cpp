#include "link/BackupRun.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/Error.h"
#include "common/FileIo.h"
#include "link/BackupRunLock.h"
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
// copy is complete), in the kernel where the file system can: the conversations wait for it.
void copyWhole(int fd, const fs::path& source, const fs::path& target) {
    AtomicFileWriter writer(target);
    writer.writeFrom(fd, source);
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
    if (status.type() == fs::file_type::directory) {
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename() == kRunMarkerName) continue;
            std::error_code entryError;
            fs::remove_all(it->path(), entryError);
        }
    }
    if (!ec) fs::remove_all(folder, ec);
    if (ec || fs::symlink_status(folder).type() != fs::file_type::not_found) {
        log("CMSynvFinish:688686499:" + folder.string() + (ec ? " (" + ec.message() + ")" : ""));
        return false;
    }
    return true;
}

namespace {

// A name beside the device folder, with the moment, under which a set-aside backup is kept.
fs::path keptName(const fs::path& deviceFolder) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    const std::string base = deviceFolder.filename().string() + ".set-aside-" + stamp;
    fs::path kept = deviceFolder.parent_path() / base;
    std::error_code ec;
    for (int i = 2; fs::symlink_status(kept, ec).type() != fs::file_type::not_found; ++i)
        kept = deviceFolder.parent_path() / (base + "-" + std::to_string(i));
    return kept;
}

// Folders a run made under their private name and never got to name.
void removeUnnamedRunFolders(const fs::path& deviceFolder) {
    const std::string prefix =
        std::string(kRunFolderPrefix) + deviceFolder.filename().string() + "-";
    std::error_code ec;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(deviceFolder.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code e;
        if (it->path().filename().string().starts_with(prefix) && !it->is_symlink(e))
            found.push_back(it->path());
    }
    for (const fs::path& folder : found)
        fs::remove_all(folder, ec);
}

}  // namespace

RepairResult repairInterruptedRun(const fs::path& deviceFolder, const std::string& runId,
                                  const LogSink& log) {
    removeUnnamedRunFolders(deviceFolder);
    const fs::path aside = movedAsideFolder(deviceFolder);
    std::error_code ec;
    // A run sets aside whatever has the device folder's name: a folder, or the link to one
    // where the user keeps the backup elsewhere.
    const fs::file_type asideType = fs::symlink_status(aside, ec).type();
    const bool setAside =
        asideType == fs::file_type::directory || asideType == fs::file_type::symlink;
    const bool present = fs::symlink_status(deviceFolder, ec).type() != fs::file_type::not_found;
    RepairResult result;
    if (present && carriesRunMarker(deviceFolder, runId)) {
        if (!DeleteBackupFolder(deviceFolder, log)) {
            log("RepairBackupFolder:Cannot remove the interrupted run's backup " +
                deviceFolder.string() +
                (setAside ? "; the earlier backup stays at " + aside.string() : std::string()));
            return {RepairOutcome::Failed, {}};
        }
        log("RepairBackupFolder:Removed the backup of an interrupted run " + deviceFolder.string());
        if (!setAside) return {RepairOutcome::RemovedLeftover, {}};
        result.outcome = RepairOutcome::ReplacedLeftover;
    } else if (present) {
        if (!setAside) return result;
        // Not the run's: a backup the user made since. Both are kept.
        const fs::path kept = keptName(deviceFolder);
        std::string why;
        if (!renameFolderNoReplace(aside, kept, &why)) {
            log("RepairBackupFolder:Cannot rename " + aside.string() + " to " + kept.string() +
                ": " + why);
            return {RepairOutcome::Failed, {}};
        }
        log("RepairBackupFolder:" + deviceFolder.string() +
            " is not the interrupted run's and stays as it is; the backup that run had set aside "
            "is kept at " +
            kept.string());
        return {RepairOutcome::KeptBeside, kept};
    } else if (!setAside) {
        return result;
    } else {
        result.outcome = RepairOutcome::RenamedBack;
    }
    std::string why;
    if (!renameFolderNoReplace(aside, deviceFolder, &why)) {
        log("RepairBackupFolder:Cannot rename " + aside.string() + " back: " + why);
        return {RepairOutcome::Failed, {}};
    }
    log("RepairBackupFolder:Renamed the earlier backup back to " + deviceFolder.string());
    return result;
}

RepairResult repairUnderLock(BackupRunLock& lock, const fs::path& root, const LogSink& log) {
    const RunRecord record = lock.readRecord();
    const RepairResult result = repairInterruptedRun(root / lock.serial(), record.runId, log);
    // A repair that failed keeps the record: the next one still knows the run's folder.
    if (result.outcome != RepairOutcome::Failed) lock.finish();
    return result;
}

std::vector<std::unique_ptr<BackupRunLock>> repairInterruptedRuns(const fs::path& root,
                                                                  const LogSink& log,
                                                                  std::vector<fs::path>* kept) {
    std::vector<std::unique_ptr<BackupRunLock>> waiting;
    for (const std::string& serial : BackupRunLock::recordedDevices(root)) {
        auto lock = std::make_unique<BackupRunLock>(root, serial);
        std::string why;
        switch (lock->take(&why)) {
            case BackupRunLock::Take::Taken: {
                const RepairResult result = repairUnderLock(*lock, root, log);
                if (kept && result.outcome == RepairOutcome::KeptBeside)
                    kept->push_back(result.keptAt);
                break;
            }
            case BackupRunLock::Take::ToolStillRunning:
                waiting.push_back(std::move(lock));
                break;
            case BackupRunLock::Take::HeldByProgram:
                log("RepairBackupFolder:A backup run of another program holds " +
                    (root / serial).string() + "; its folders are left alone");
                break;
            case BackupRunLock::Take::Failed:
                log("RepairBackupFolder:" + why);
                break;
        }
    }
    return waiting;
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
