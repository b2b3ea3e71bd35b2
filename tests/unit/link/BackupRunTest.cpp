// The pieces of a backup run that need no window: the tool's progress lines and process, the
// earlier backup set aside and put back, the removal of the run's own backup, and the scan of
// a backup being written in either layout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "link/BackupRun.h"
#include "link/BackupRunLock.h"
#include "link/BackupTool.h"
#include "tests/support/BplistBuilder.h"
#include "tests/support/Files.h"
#include "tests/support/FolderSnapshot.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ToolProgress, ReadsThePercentageOfAProgressLine) {
    const struct {
        const char* line;
        std::optional<int> percent;
    } cases[] = {
        {"[=====                                             ]  10% Finished", 10},
        {"[==================================================] 100% Finished", 100},
        {"  0% Finished\r", 0},
        {"45.7% Finished", 45},
        {"Receiving files", std::nullopt},
        {"% Finished", std::nullopt},
        {"1000% Finished", std::nullopt},
        {"45% Finished and more", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseToolProgress(c.line), c.percent) << c.line;
}

TEST(ToolArguments, AreThoseOfAFullBackupIntoTheRoot) {
    EXPECT_EQ(backupToolArguments("abc", "/r/Backup"),
              (std::vector<std::string>{"-u", "abc", "backup", "--full", "/r/Backup"}));
    EXPECT_EQ(backupToolArguments("", "/r"), (std::vector<std::string>{"backup", "--full", "/r"}));
}

class ToolProcessTest : public testing::Test {
protected:
    fs::path script(const std::string& body) {
        const fs::path path = dir_.path() / "tool.sh";
        test::writeText(path, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }
    // Everything the program prints, until it ends.
    static std::vector<std::string> drain(ToolProcess& tool) {
        std::vector<std::string> lines;
        // The running check comes before the read, so that one last read with no wait follows the
        // end and picks up lines that were still buffered when the program exited.
        for (bool ended = false; !ended;) {
            ended = !tool.running();
            for (std::string& l : tool.readLines(ended ? 0ms : 100ms))
                lines.push_back(l);
        }
        return lines;
    }
    test::TempDir dir_;
};

// The script ends one progress line with a carriage return and the next with a newline, and both
// split lines. Its error output arrives among the lines, and its two arguments come back as "$1
// $2". Exit 255 is reported unchanged.
TEST_F(ToolProcessTest, ReportsLinesAndTheExitStatus) {
    ToolProcess tool;
    ASSERT_TRUE(tool.start(script("printf 'one\\n 5%% Finished\\r 6%% Finished\\n'; "
                                  "echo err >&2; echo \"$1 $2\"; exit 255\n"),
                           {"-u", "x"}));
    const std::vector<std::string> lines = drain(tool);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"one", " 5% Finished", " 6% Finished", "err", "-u x"}));
    EXPECT_EQ(tool.exitStatus(), 255);
}

// Two ways to fail: a path with no file, where the error names the path, and a script written
// without setting any permissions, so it cannot be executed.
TEST_F(ToolProcessTest, AProgramThatCannotBeStartedSaysWhy) {
    ToolProcess missing;
    EXPECT_FALSE(missing.start(dir_.path() / "no-such-tool", {}));
    EXPECT_NE(missing.error().find("no-such-tool"), std::string::npos) << missing.error();

    const fs::path notExecutable = dir_.path() / "plain";
    test::writeText(notExecutable, "#!/bin/sh\nexit 0\n");
    ToolProcess plain;
    EXPECT_FALSE(plain.start(notExecutable, {}));
}

TEST_F(ToolProcessTest, AProgramThatIgnoresTheRequestToEndIsKilled) {
    ToolProcess tool;
    // The script ignores TERM and loops forever, so only a kill can end it.
    ASSERT_TRUE(tool.start(script("trap '' TERM\necho ready\nwhile :; do sleep 1; done\n"), {}));
    // It has set its trap once it speaks.
    std::vector<std::string> lines;
    while (lines.empty() && tool.running())
        lines = tool.readLines(100ms);
    const auto started = std::chrono::steady_clock::now();
    // With TERM ignored, the 300ms grace runs out before the kill. The status is then 128 +
    // SIGKILL, which is 137, and at least 300ms has passed since the stop began.
    tool.stop(300ms);
    EXPECT_FALSE(tool.running());
    EXPECT_EQ(tool.exitStatus(), 128 + SIGKILL);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

// The device folder is root/Backup/0123. SetUp creates only its parent, so each test decides
// whether the device folder exists, and aside() is whatever movedAsideFolder derives from it.
class BackupFolders : public testing::Test {
protected:
    fs::path device() const { return dir_.path() / "Backup" / "0123"; }
    fs::path aside() const { return movedAsideFolder(device()); }
    void SetUp() override { fs::create_directories(device().parent_path()); }

    test::TempDir dir_;
    std::vector<std::string> log_;
    // Every log line is kept, so tests can check that a step was silent or which path it named.
    LogSink sink_ = [this](const std::string& text) { log_.push_back(text); };
};

// One link points to a folder outside the backup and one to a file outside it. Deleting must
// remove the links themselves, leave keep.txt untouched, and log nothing on success.
TEST_F(BackupFolders, TheRunsBackupIsRemovedWholeButNothingALinkPointsTo) {
    const fs::path outside = dir_.path() / "outside";
    fs::create_directories(outside);
    test::writeText(outside / "keep.txt", "the user's");
    fs::create_directories(device() / "Snapshot" / "3d");
    test::writeText(device() / "Snapshot" / "3d" / "file", "x");
    test::writeText(device() / "Info.plist", "x");
    fs::create_directory_symlink(outside, device() / "link");
    fs::create_symlink(outside / "keep.txt", device() / "Snapshot" / "file-link");

    EXPECT_TRUE(DeleteBackupFolder(device(), sink_));
    EXPECT_FALSE(fs::exists(device()));
    EXPECT_EQ(test::readFile(outside / "keep.txt"), "the user's");
    EXPECT_TRUE(log_.empty());

    // A folder that is not there: false, and nothing logged.
    EXPECT_FALSE(DeleteBackupFolder(device(), sink_));
    EXPECT_TRUE(log_.empty());
}

// renameFolderNoReplace gives a reason only when asked through the third argument. The second call
// shows the overload without it succeeds once the target is gone.
TEST_F(BackupFolders, ARenameNeverReplacesAFolder) {
    fs::create_directories(device());
    fs::create_directories(aside());  // empty: a plain rename would replace it
    std::string why;
    EXPECT_FALSE(renameFolderNoReplace(device(), aside(), &why));
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(fs::is_directory(device()));
    fs::remove(aside());
    EXPECT_TRUE(renameFolderNoReplace(device(), aside()));
    EXPECT_TRUE(fs::is_directory(aside()));
}

// What a run leaves when it is interrupted: its record under the run lock, its marked folder
// with what the tool wrote, and the earlier backup set aside.
std::string interruptedRun(const fs::path& device, bool setAside) {
    // The lock is taken under the device's parent and keyed by the folder name. It is dropped when
    // this function returns, which is why the repairs in the tests below can still proceed.
    BackupRunLock lock(device.parent_path(), device.filename().string());
    EXPECT_EQ(lock.take(), BackupRunLock::Take::Taken);
    RunRecord record{newRunId(), setAside, 1, 0};
    lock.writeRecord(record);
    // Order as in a run: the earlier backup is set aside first, then a fresh folder marked with
    // this run's id takes the device name.
    if (setAside) fs::rename(device, movedAsideFolder(device));
    EXPECT_TRUE(makeRunFolder(device, record.runId));
    fs::create_directories(device / "Snapshot" / "3d");
    test::writeText(device / "Snapshot" / "3d" / "half-written", "x");
    return record.runId;
}

TEST_F(BackupFolders, AnInterruptedRunIsRepairedAndOnlyItsOwnFolderIsEverDeleted) {
    fs::create_directories(device());
    test::writeText(device() / "Info.plist", "earlier");
    // The folder is snapshotted before any run, so each restore can be checked against the earlier
    // backup, not just against a folder name.
    const auto before = test::snapshotFolder(device());

    // Its folder carries its marker: it goes, and the set-aside folder gets its name back.
    std::string run = interruptedRun(device(), true);
    EXPECT_EQ(repairInterruptedRun(device(), run, sink_).outcome, RepairOutcome::ReplacedLeftover);
    EXPECT_EQ(test::snapshotFolder(device()), before);
    EXPECT_FALSE(fs::exists(aside()));

    // The marker of another run proves nothing: the folder is the user's, and the set-aside
    // one is kept beside it under a dated name.
    fs::rename(device(), aside());
    ASSERT_TRUE(makeRunFolder(device(), "another run"));
    RepairResult kept = repairInterruptedRun(device(), run, sink_);
    EXPECT_EQ(kept.outcome, RepairOutcome::KeptBeside);
    EXPECT_TRUE(fs::exists(device() / std::string(kRunMarkerName)));
    EXPECT_EQ(test::snapshotFolder(kept.keptAt), before);
    // The kept copy's name contains ".set-aside-", and the last log line gives its full path.
    EXPECT_NE(kept.keptAt.filename().string().find(".set-aside-"), std::string::npos);
    EXPECT_NE(log_.back().find(kept.keptAt.string()), std::string::npos) << log_.back();
    fs::remove_all(device());
    fs::remove_all(kept.keptAt);

    // Nothing set aside: the run's own folder still goes; a folder without its marker stays.
    run = interruptedRun(device(), false);
    EXPECT_EQ(repairInterruptedRun(device(), run, sink_).outcome, RepairOutcome::RemovedLeftover);
    EXPECT_FALSE(fs::exists(device()));
    fs::create_directories(device());
    EXPECT_EQ(repairInterruptedRun(device(), run, sink_).outcome, RepairOutcome::NothingToRepair);
    EXPECT_TRUE(fs::exists(device()));

    // Only the set-aside folder: it gets its name back.
    fs::rename(device(), aside());
    // An empty run id with only the set-aside folder present still restores it.
    EXPECT_EQ(repairInterruptedRun(device(), "", sink_).outcome, RepairOutcome::RenamedBack);
    EXPECT_TRUE(fs::exists(device()));
}

// Two devices are interrupted in one root: 0123 with its backup set aside, 4567 without one. A
// single call repairs both, taking each one's lock.
TEST_F(BackupFolders, EveryInterruptedRunOfTheRootIsRepairedUnderItsLock) {
    fs::create_directories(device());
    test::writeText(device() / "Info.plist", "earlier");
    const auto before = test::snapshotFolder(device());
    interruptedRun(device(), true);
    const fs::path other = device().parent_path() / "4567";
    interruptedRun(other, false);
    EXPECT_TRUE(repairInterruptedRuns(device().parent_path(), sink_).empty());
    EXPECT_EQ(test::snapshotFolder(device()), before);
    EXPECT_FALSE(fs::exists(other));
    // Nothing of the runs is left in the root.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(device().parent_path()), fs::directory_iterator()), 1);

    // A run that a program holds is left alone, whatever it looks like.
    fs::rename(device(), aside());
    // While this lock is held, repair must not touch the set-aside folder and logs that it was
    // left alone.
    BackupRunLock running(device().parent_path(), device().filename().string());
    ASSERT_EQ(running.take(), BackupRunLock::Take::Taken);
    EXPECT_TRUE(repairInterruptedRuns(device().parent_path(), sink_).empty());
    EXPECT_TRUE(fs::exists(aside()));
    EXPECT_NE(log_.back().find("left alone"), std::string::npos) << log_.back();
}

TEST_F(ToolProcessTest, TheToolsPartOfTheRunLockLivesAsLongAsAnyProcessOfItsGroup) {
    const fs::path root = dir_.path();
    BackupRunLock lock(root, "0123");
    ASSERT_EQ(lock.take(), BackupRunLock::Take::Taken);
    // The descriptor for the tool's part of the lock is handed to the process as the third
    // argument to start. It is closed here right after, so only the tool's processes still hold
    // it.
    const int toolFd = lock.lockForTool();
    ASSERT_GE(toolFd, 0);
    ToolProcess tool;
    // A wrapper whose child outlives it and ignores the request to end.
    ASSERT_TRUE(tool.start(script("sh -c 'trap \"\" TERM; echo ready; "
                                  "while :; do sleep 0.1; done' &\nwait\n"),
                           {}, toolFd));
    ::close(toolFd);
    std::vector<std::string> lines;
    while (lines.empty())
        lines = tool.readLines(100ms);
    // Releases the program's part only; the tool's part stays held by the still-running child.
    lock.finish();

    // The program that ran it is gone (its lock is released): the next one waits for the tool.
    BackupRunLock next(root, "0123");
    // next takes the program part but reports the tool still running. third then finds the program
    // part held by next.
    EXPECT_EQ(next.take(), BackupRunLock::Take::ToolStillRunning);
    BackupRunLock third(root, "0123");
    EXPECT_EQ(third.take(), BackupRunLock::Take::HeldByProgram);

    // Stop acts on the whole group: the child ignores TERM, so it is killed after the grace.
    tool.stop(300ms);
    EXPECT_FALSE(tool.groupAlive());
    // Its last processes close their descriptors as they go.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The lock frees only once the last process has closed the descriptor, so this polls for up to
    // five seconds instead of checking once.
    while (next.toolRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(next.toolRunning());
    next.finish();
    // finish on a lock whose tool has ended removes its file, named kRunLockPrefix followed by the
    // device name.
    EXPECT_FALSE(fs::exists(root / (std::string(kRunLockPrefix) + "0123")));
}

class BackupScan : public testing::Test {
protected:
    // Both sample databases are written to files and their bytes kept for comparison. Their index
    // keys start with empty values, which a scan fills in with where each file was found.
    void SetUp() override {
        fs::create_directories(folder());
        fs::create_directories(work());
        test::writeSampleMessageDatabase((dir_.path() / "sms.db").string());
        test::writeSampleAddressBook((dir_.path() / "ab.db").string());
        sms_ = test::readFile(dir_.path() / "sms.db");
        book_ = test::readFile(dir_.path() / "ab.db");
        index_.Add(std::string(kGetSMSDB), {});
        index_.Add(std::string(kGetAddressbook), {});
    }
    fs::path folder() const { return dir_.path() / "device"; }
    fs::path work() const { return dir_.path() / "work"; }
    fs::path put(const fs::path& relative, const std::string& bytes) {
        fs::create_directories((folder() / relative).parent_path());
        test::writeText(folder() / relative, bytes);
        return folder() / relative;
    }
    ScanOutcome scan() { return scanBackupFolder(folder(), work(), index_, sink_); }

    test::TempDir dir_;
    std::string sms_, book_;
    BackupIndex index_;
    std::vector<std::string> log_;
    LogSink sink_ = [this](const std::string& text) { log_.push_back(text); };
};

TEST_F(BackupScan, TakesTheNewerLayoutsFilesWhereverTheToolHasPutThemAndLeavesThemThere) {
    const std::string smsId(kMessageDbFileId), bookId(kAddressBookFileId);
    const fs::path inSnapshot = put(fs::path("Snapshot") / "3d" / smsId, sms_);
    // The address book is still being written: it is left for a later scan.
    const fs::path flat = put(bookId, book_);
    {
        // An open writer marks the address book as still being written, so this scan skips it. The
        // message database in Snapshot is taken in the same scan.
        const int writer = ::open(flat.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        const ScanOutcome first = scan();
        ::close(writer);
        EXPECT_TRUE(first.messageDbFound);
        EXPECT_FALSE(first.addressBookFound);
    }
    EXPECT_EQ(test::readFile(work() / "sdb.orb"), sms_);
    // The index holds the file's path relative to the backup folder, here the one inside
    // Snapshot/3d.
    EXPECT_EQ(index_.Value(kGetSMSDB), "Snapshot/3d/" + smsId);
    EXPECT_FALSE(bothDatabasesFound(index_));

    const ScanOutcome second = scan();
    EXPECT_FALSE(second.messageDbFound);  // found once only
    EXPECT_TRUE(second.addressBookFound);
    EXPECT_EQ(test::readFile(work() / "sab.orb"), book_);
    EXPECT_TRUE(bothDatabasesFound(index_));
    // Copied, never moved: the tool moves them itself at its end.
    EXPECT_EQ(test::readFile(inSnapshot), sms_);
    EXPECT_EQ(test::readFile(flat), book_);
    // The work copy gets owner read and write and nothing else.
    EXPECT_EQ(fs::status(work() / "sdb.orb").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(BackupScan, ReadsAndDeletesTheRunsRecords) {
    // The older layout: a .mdbackup record wraps the database bytes together with its device path.
    // The scan extracts the bytes and then deletes the record.
    const auto record = test::buildBackupRecord("Library/SMS/sms.db", sms_);
    test::writeFile(folder() / (std::string(kMessageDbFileId) + ".mdbackup"), record.bytes);
    const ScanOutcome outcome = scan();
    EXPECT_TRUE(outcome.messageDbFound);
    EXPECT_EQ(test::readFile(work() / "sdb.orb"), sms_);
    EXPECT_FALSE(fs::exists(folder() / (std::string(kMessageDbFileId) + ".mdbackup")));
}

TEST_F(BackupScan, AnEncryptedDatabaseOrALinkIsNotTaken) {
    // A file at the message database's id whose bytes are not a database is reported as
    // encryptedFile and left in place. A symlink at the address book's id is not followed.
    const fs::path encrypted =
        put(fs::path("3d") / std::string(kMessageDbFileId), std::string(4096, '\x5a'));
    fs::create_symlink(dir_.path() / "ab.db", folder() / std::string(kAddressBookFileId));
    const ScanOutcome outcome = scan();
    EXPECT_EQ(outcome.encryptedFile, encrypted);
    EXPECT_FALSE(outcome.messageDbFound || outcome.addressBookFound);
    EXPECT_FALSE(fs::exists(work() / "sdb.orb"));
    EXPECT_FALSE(fs::exists(work() / "sab.orb"));
    EXPECT_TRUE(index_.Value(kGetSMSDB).empty());
    EXPECT_TRUE(fs::exists(encrypted));
}

TEST_F(BackupScan, AFolderThatCannotBeReadIsAnError) {
    // A backup folder that does not exist makes the scan throw instead of returning an outcome.
    EXPECT_ANY_THROW(scanBackupFolder(dir_.path() / "missing", work(), index_, sink_));
}

}  // namespace
}  // namespace quill
