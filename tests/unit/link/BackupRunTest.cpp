// The pieces of a backup run that need no window: the tool's progress lines and process, the
// earlier backup set aside and put back, the removal of the run's own backup, and the scan of
// a backup being written in either layout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "link/BackupRun.h"
#include "link/BackupTool.h"
#include "tests/support/BplistBuilder.h"
#include "tests/support/Files.h"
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
        for (bool ended = false; !ended;) {
            ended = !tool.running();
            for (std::string& l : tool.readLines(ended ? 0ms : 100ms))
                lines.push_back(l);
        }
        return lines;
    }
    test::TempDir dir_;
};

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
    ASSERT_TRUE(tool.start(script("trap '' TERM\necho ready\nwhile :; do sleep 1; done\n"), {}));
    // It has set its trap once it speaks.
    std::vector<std::string> lines;
    while (lines.empty() && tool.running())
        lines = tool.readLines(100ms);
    const auto started = std::chrono::steady_clock::now();
    tool.stop(300ms);
    EXPECT_FALSE(tool.running());
    EXPECT_EQ(tool.exitStatus(), 128 + SIGKILL);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

class BackupFolders : public testing::Test {
protected:
    fs::path device() const { return dir_.path() / "Backup" / "0123"; }
    fs::path aside() const { return movedAsideFolder(device()); }
    void SetUp() override { fs::create_directories(device().parent_path()); }

    test::TempDir dir_;
    std::vector<std::string> log_;
    LogSink sink_ = [this](const std::string& text) { log_.push_back(text); };
};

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

TEST_F(BackupFolders, AnInterruptedRunIsRepaired) {
    // Only the set-aside folder: it gets its name back.
    fs::create_directories(aside());
    test::writeText(aside() / "Info.plist", "earlier");
    EXPECT_EQ(repairInterruptedRun(device(), sink_), RepairOutcome::RenamedBack);
    EXPECT_EQ(test::readFile(device() / "Info.plist"), "earlier");
    EXPECT_FALSE(fs::exists(aside()));

    // Both: the device folder is the interrupted run's and goes; the set-aside one is the
    // user's.
    fs::rename(device(), aside());
    fs::create_directories(device() / "Snapshot");
    test::writeText(device() / "Info.plist", "interrupted run");
    EXPECT_EQ(repairInterruptedRun(device(), sink_), RepairOutcome::ReplacedLeftover);
    EXPECT_EQ(test::readFile(device() / "Info.plist"), "earlier");
    EXPECT_FALSE(fs::exists(aside()));
    EXPECT_EQ(log_.size(), 3u);  // renamed back; removed the leftover, renamed back

    // Nothing set aside: nothing changes.
    EXPECT_EQ(repairInterruptedRun(device(), sink_), RepairOutcome::NothingToRepair);
    EXPECT_EQ(test::readFile(device() / "Info.plist"), "earlier");

    // Every device below the root.
    fs::rename(device(), aside());
    const fs::path other = device().parent_path() / "4567";
    fs::create_directories(movedAsideFolder(other));
    repairInterruptedRuns(device().parent_path(), sink_);
    EXPECT_TRUE(fs::is_directory(device()));
    EXPECT_TRUE(fs::is_directory(other));
}

TEST_F(BackupFolders, AnEarlierBackupKeptAsALinkIsRepairedAsAFolderIs) {
    // The user keeps the device's backup elsewhere and links to it; a run sets the link aside
    // like a folder, so an interrupted run leaves the link under the set-aside name.
    const fs::path elsewhere = dir_.path() / "external" / "0123";
    fs::create_directories(elsewhere);
    test::writeText(elsewhere / "Info.plist", "earlier");
    fs::create_directory_symlink(elsewhere, aside());
    fs::create_directories(device() / "Snapshot");
    test::writeText(device() / "Info.plist", "interrupted run");

    EXPECT_EQ(repairInterruptedRun(device(), sink_), RepairOutcome::ReplacedLeftover);
    EXPECT_TRUE(fs::is_symlink(device()));
    EXPECT_EQ(test::readFile(device() / "Info.plist"), "earlier");
    EXPECT_FALSE(fs::exists(fs::symlink_status(aside())));

    // Found by the repair of every device at start too, the link's target untouched.
    fs::rename(device(), aside());
    repairInterruptedRuns(device().parent_path(), sink_);
    EXPECT_TRUE(fs::is_symlink(device()));
    EXPECT_EQ(test::readFile(elsewhere / "Info.plist"), "earlier");
}

class BackupScan : public testing::Test {
protected:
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
        const int writer = ::open(flat.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        const ScanOutcome first = scan();
        ::close(writer);
        EXPECT_TRUE(first.messageDbFound);
        EXPECT_FALSE(first.addressBookFound);
    }
    EXPECT_EQ(test::readFile(work() / "sdb.orb"), sms_);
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
    EXPECT_EQ(fs::status(work() / "sdb.orb").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(BackupScan, ReadsAndDeletesTheRunsRecords) {
    const auto record = test::buildBackupRecord("Library/SMS/sms.db", sms_);
    test::writeFile(folder() / (std::string(kMessageDbFileId) + ".mdbackup"), record.bytes);
    const ScanOutcome outcome = scan();
    EXPECT_TRUE(outcome.messageDbFound);
    EXPECT_EQ(test::readFile(work() / "sdb.orb"), sms_);
    EXPECT_FALSE(fs::exists(folder() / (std::string(kMessageDbFileId) + ".mdbackup")));
}

TEST_F(BackupScan, AnEncryptedDatabaseOrALinkIsNotTaken) {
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
    EXPECT_ANY_THROW(scanBackupFolder(dir_.path() / "missing", work(), index_, sink_));
}

}  // namespace
}  // namespace quill
