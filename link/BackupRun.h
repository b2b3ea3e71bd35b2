#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/LogSink.h"
#include "link/BackupIndex.h"

namespace quill {

// The suffix a device's earlier backup folder carries while a backup run has it set aside.
inline constexpr std::string_view kMovedAsideSuffix = "_85435488";

// The names under which the backup tool stores the two databases of iOS 4 and later (the SHA-1
// of "HomeDomain-Library/SMS/sms.db" and of the address book's domain and path): flat in the
// device folder, or in a sub-folder named after their first two characters (iOS 10 and later).
inline constexpr std::string_view kMessageDbFileId = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
inline constexpr std::string_view kAddressBookFileId = "31bb7ba8914766d4ba40d6dfb6113c8b614be442";

// The folder where device backups live, below the user's application-data folder.
[[nodiscard]] std::filesystem::path deviceBackupRoot(const std::filesystem::path& appData);
[[nodiscard]] std::filesystem::path movedAsideFolder(const std::filesystem::path& deviceFolder);

// Renames a folder to a name that must not exist yet; false (with the reason in `why`) when it
// does or the rename fails. Never replaces anything.
bool renameFolderNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                           std::string* why = nullptr);

// Removes a backup folder that a backup run's tool wrote, with everything in it. Symbolic links
// inside are removed, never followed; the run's marker goes last, so a folder that cannot be
// removed whole still says whose it is. False without a log entry when the folder does not
// exist; false with "CMSynvFinish:688686499:" + folder logged when it cannot be removed whole.
bool DeleteBackupFolder(const std::filesystem::path& folder, const LogSink& log);

// What a backup run found of an interrupted earlier one, and what it did about it.
enum class RepairOutcome {
    NothingToRepair,   // nothing of an interrupted run
    RenamedBack,       // the set-aside folder has its name again
    ReplacedLeftover,  // the interrupted run's folder was removed and the set-aside one renamed
    RemovedLeftover,   // the interrupted run's folder was removed; nothing was set aside
    KeptBeside,        // the device folder is not the run's: it stays, and the set-aside folder
                       // is kept beside it under a dated name
    Failed,            // logged; the folders stay as they are
};

struct RepairResult {
    RepairOutcome outcome = RepairOutcome::NothingToRepair;
    std::filesystem::path keptAt;  // KeptBeside: where the set-aside folder is now
};

// Puts right what an interrupted run left of a device's folders; the caller holds the device's
// run lock and no tool of it runs any more. The device folder is removed only when it carries
// the marker of the interrupted run (runId, from its record): anything else under that name is
// the user's. A set-aside earlier backup gets its name back where that name is free, and is
// kept beside the user's folder under a dated name where it is not. Nothing else is deleted.
// What was done is logged.
RepairResult repairInterruptedRun(const std::filesystem::path& deviceFolder,
                                  const std::string& runId, const LogSink& log);

class BackupRunLock;
// The same for every device of the backup root with a run file or a set-aside folder, each
// under its run lock. Devices whose lock another program holds are left alone; those whose
// earlier tool still runs are returned, their run lock taken, for the caller to repair once the
// tool has ended.
// Where set-aside folders were kept beside a folder that is not the run's goes to `kept`.
std::vector<std::unique_ptr<BackupRunLock>> repairInterruptedRuns(
    const std::filesystem::path& root, const LogSink& log,
    std::vector<std::filesystem::path>* kept = nullptr);
// Repairs one device under its run lock that the caller holds (no tool running) and ends it.
RepairResult repairUnderLock(BackupRunLock& lock, const std::filesystem::path& root,
                             const LogSink& log);

// What one scan of a backup being written found.
struct ScanOutcome {
    bool messageDbFound = false;    // found in this scan
    bool addressBookFound = false;  // found in this scan
    // A database file of the device that is not a SQLite database: the device encrypts its
    // backups.
    std::filesystem::path encryptedFile;
};

// Reads the databases out of a backup folder while the tool writes it: each *.mdbackup record
// directly in the folder that the index does not name yet (read and deleted by FileManage, as
// the run's own), and the message database and address book files of the newer layouts
// anywhere below the folder (Snapshot/ included), each only once no other process holds it
// open and only while the index has no value for it yet. Those are copied whole to
// workFolder/sdb.orb and sab.orb, never moved or deleted; the index records them as a record
// does ("GetSMSDB", "GetAddressbook" set to the file's path in the folder). Stops as soon as
// both values are set. Throws on a folder that cannot be read.
ScanOutcome scanBackupFolder(const std::filesystem::path& folder,
                             const std::filesystem::path& workFolder, BackupIndex& index,
                             const LogSink& log);

// Whether both databases have been extracted, by the index.
[[nodiscard]] bool bothDatabasesFound(const BackupIndex& index);

}  // namespace quill
