#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/LogSink.h"

namespace quill {

// The file a device's backup run keeps in the backup root, beside the device folders, for as
// long as the run or its repair is not over: its lock and its record.
inline constexpr std::string_view kRunLockPrefix = ".quillsms-run-";
// The file a run puts into the device folder it has the tool write: the run's identity.
inline constexpr std::string_view kRunMarkerName = ".quillsms-run";
// The private name under which a run makes the device folder before it gives it its name.
inline constexpr std::string_view kRunFolderPrefix = ".quillsms-new-";

// What a run notes about itself before its tool starts.
struct RunRecord {
    std::string runId;      // empty: nothing recorded
    bool setAside = false;  // the earlier backup was set aside
    long owner = 0;         // the program's process
    long toolGroup = 0;     // the tool's process group, once it runs
};

// A new run's identity: random, never reused.
[[nodiscard]] std::string newRunId();

// The run lock of one device. It lives in a file of the backup root (the same for every program
// of every user session that writes this root) and has two parts, each a lock on an open file
// description, so that it is shared with the processes that inherit the descriptor and ends
// with the last of them, also when they are killed:
//  - the run part, held by the program whose run (or repair) it is;
//  - the tool part, held through a descriptor only the tool inherits: it is held exactly as
//    long as any process of the tool lives.
// A program that finds the run part held leaves the device's folders alone: another program is
// at work on them. One that takes the run part but finds the tool part held waits: the tool of
// an earlier run is still ending, and may still write.
class BackupRunLock {
public:
    enum class Take { Taken, HeldByProgram, ToolStillRunning, Failed };

    BackupRunLock(const std::filesystem::path& root, const std::string& serial);
    // Releases the lock; the file stays (finish() removes it).
    ~BackupRunLock();
    BackupRunLock(const BackupRunLock&) = delete;
    BackupRunLock& operator=(const BackupRunLock&) = delete;

    // Takes the run part without waiting. ToolStillRunning keeps the run part taken.
    Take take(std::string* why = nullptr);
    [[nodiscard]] bool taken() const noexcept { return fd_ >= 0; }
    // Whether a process of a tool still holds the tool part (only while taken).
    [[nodiscard]] bool toolRunning() const;
    // A new descriptor holding the tool part, close-on-exec: the tool's starter lets only the
    // tool inherit it, and closes its own copy once the tool runs. -1 (why says it) on failure.
    int lockForTool(std::string* why = nullptr);

    [[nodiscard]] RunRecord readRecord() const;
    // Replaces the record and puts it on disk. Throws quill::Error when it cannot.
    void writeRecord(const RunRecord& record);
    // The run is over: the file goes (when no tool holds its part) and the lock is released.
    void finish();

    [[nodiscard]] const std::filesystem::path& file() const noexcept { return file_; }
    [[nodiscard]] const std::string& serial() const noexcept { return serial_; }

    // The devices whose runs may need a repair: those with a run file or a set-aside folder.
    [[nodiscard]] static std::vector<std::string> recordedDevices(
        const std::filesystem::path& root);

private:
    std::filesystem::path file_;
    std::string serial_;
    int fd_ = -1;
};

// Makes the device folder that a run's tool writes into: made under a private name with the
// run's marker inside, then given the device folder's name (never replacing anything), so a
// folder of that name either carries the marker or is not the run's.
bool makeRunFolder(const std::filesystem::path& deviceFolder, const std::string& runId,
                   std::string* why = nullptr);
// Whether the folder (not a link) carries the marker of this run.
[[nodiscard]] bool carriesRunMarker(const std::filesystem::path& folder, const std::string& runId);

// Ends the processes of a tool's group that outlived its program (SIGKILL); never this
// program's own group.
void killToolGroup(long group);

}  // namespace quill
