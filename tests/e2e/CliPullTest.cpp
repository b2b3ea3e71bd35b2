// quillsms-cli pull against the stand-in backup tool: the two databases of a backup written in
// either layout, the exit statuses of a failed backup, and nothing left behind or touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/e2e/RunCli.h"
#include "tests/support/AttachmentBackups.h"
#include "tests/support/BackupBuilder.h"
#include "tests/support/Files.h"
#include "tests/support/FolderSnapshot.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

class CliPull : public testing::Test {
protected:
    void SetUp() override {
        // The programs' temporary and user folders are this test's own.
        fs::create_directories(tmp());
        setenv("TMPDIR", tmp().c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
        setenv("QUILLSMS_BACKUP_TOOL", STANDIN_BACKUP_TOOL, 1);
        setenv("QUILL_STANDIN_DELAY_MS", "40", 1);
        test::writeSampleMessageDatabase((dir_.path() / "sms.db").string());
        test::writeSampleAddressBook((dir_.path() / "ab.db").string());
        setenv("QUILL_STANDIN_SMS_DB", (dir_.path() / "sms.db").c_str(), 1);
        setenv("QUILL_STANDIN_ADDRESS_BOOK", (dir_.path() / "ab.db").c_str(), 1);
        // The user's own backup of the device, which pull must not touch.
        test::writeManifestDbBackup(userBackup(), test::deviceFilesWith("mine", "mine too"));
        userBefore_ = test::snapshotFolder(userBackup());
    }
    void TearDown() override {
        for (const char* name :
             {"TMPDIR", "XDG_DATA_HOME", "QUILLSMS_BACKUP_TOOL", "QUILL_STANDIN_DELAY_MS",
              "QUILL_STANDIN_SMS_DB", "QUILL_STANDIN_ADDRESS_BOOK", "QUILL_STANDIN_LAYOUT",
              "QUILL_STANDIN_MODE", "QUILL_STANDIN_DB_AT", "QUILL_STANDIN_UDID",
              "QUILL_STANDIN_ATTACHMENTS", "QUILL_STANDIN_PASSWORD"})
            unsetenv(name);
    }
    fs::path tmp() const { return dir_.path() / "tmp"; }
    fs::path out() const { return dir_.path() / "out"; }
    fs::path userBackup() const {
        return dir_.path() / "data" / "Apple Computer" / "MobileSync" / "Backup" /
               "00008030-001A2B3C4D5E6F70";
    }
    // Nothing is left in the temporary folder and the user's backup is as it was.
    void expectNothingLeftOrTouched() {
        EXPECT_TRUE(fs::is_empty(tmp()));
        EXPECT_EQ(test::snapshotFolder(userBackup()), userBefore_);
    }

    test::TempDir dir_;
    std::vector<test::FolderEntry> userBefore_;
};

TEST_F(CliPull, WritesBothDatabasesOfEitherLayout) {
    for (const char* layout : {"snapshot", "records"}) {
        SCOPED_TRACE(layout);
        setenv("QUILL_STANDIN_LAYOUT", layout, 1);
        fs::remove_all(out());
        const test::ProcessResult r = test::runCli({"pull", out().string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(test::readFile(out() / "sms.db"), test::readFile(dir_.path() / "sms.db"));
        EXPECT_EQ(test::readFile(out() / "AddressBook.sqlitedb"),
                  test::readFile(dir_.path() / "ab.db"));
        EXPECT_NE(r.out.find("message database: "), std::string::npos) << r.out;
        EXPECT_EQ(fs::status(out() / "sms.db").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        expectNothingLeftOrTouched();
    }
}

TEST_F(CliPull, BacksUpTheDeviceNamed) {
    setenv("QUILL_STANDIN_UDID", "1111111111111111111111111111111111111111", 1);
    const test::ProcessResult r =
        test::runCli({"pull", "--udid", "00008030-001A2B3C4D5E6F70", out().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(out() / "sms.db"));
    expectNothingLeftOrTouched();
}

TEST_F(CliPull, AFailedBackupEndsWithStatusOneAndSaysWhy) {
    const struct {
        const char* mode;
        const char* dbAt;
        const char* says;
    } cases[] = {
        {"half", "last", "status 255"},
        {"nodb", "middle", "no message database"},
        {"encrypted", "middle", "encrypts its backups"},
        {"nostart", "middle", "failed with status 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        setenv("QUILL_STANDIN_MODE", c.mode, 1);
        setenv("QUILL_STANDIN_DB_AT", c.dbAt, 1);
        fs::remove_all(out());
        const test::ProcessResult r = test::runCli({"pull", out().string()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out() / "sms.db"));
        expectNothingLeftOrTouched();
    }
}

TEST_F(CliPull, AnEncryptingDeviceIsReadWithThePasswordFromStandardInput) {
    setenv("QUILL_STANDIN_MODE", "encrypted", 1);
    setenv("QUILL_STANDIN_PASSWORD", "open sesame", 1);
    const test::ProcessResult wrong =
        test::runCli({"pull", out().string(), "--password-stdin"}, "not it\n");
    EXPECT_EQ(wrong.exitCode, 3) << wrong.err;
    EXPECT_FALSE(fs::exists(out() / "sms.db"));
    expectNothingLeftOrTouched();

    const test::ProcessResult r =
        test::runCli({"pull", out().string(), "--password-stdin"}, "open sesame\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test::readFile(out() / "sms.db"), test::readFile(dir_.path() / "sms.db"));
    EXPECT_EQ(test::readFile(out() / "AddressBook.sqlitedb"),
              test::readFile(dir_.path() / "ab.db"));
    expectNothingLeftOrTouched();
    unsetenv("QUILL_STANDIN_PASSWORD");
}

TEST_F(CliPull, CopiesTheAttachmentsOfThePlainOrEncryptedBackupBeforeRemovingIt) {
    setenv("QUILL_STANDIN_ATTACHMENTS", "1", 1);
    const test::AttachmentBackup fixture =
        test::modernAttachmentBackup(dir_.path() / "expected.db");
    for (const char* mode : {"normal", "encrypted"}) {
        SCOPED_TRACE(mode);
        setenv("QUILL_STANDIN_MODE", mode, 1);
        fs::remove_all(out());
        const test::ProcessResult r =
            test::runCli({"pull", out().string(), "--attachments", "--password-stdin"}, "1234\n");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("attachments: 5 written"), std::string::npos) << r.out;
        EXPECT_TRUE(test::filesUnder(out() / "attachments") == fixture.expected);
        expectNothingLeftOrTouched();
    }
}

TEST_F(CliPull, OutputNobodyReadsAnyMoreStillEndsTheRunCleanly) {
    // The reader of its output is gone before the first line: the pull still finishes, and
    // removes the temporary backup with the device's messages in it.
    const test::ProcessResult r = test::runProgram(
        {"/bin/sh", "-c", "\"$0\" pull \"$1\" 2>&1 | true", QUILLSMS_CLI, out().string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(out() / "sms.db"));
    EXPECT_TRUE(fs::exists(out() / "AddressBook.sqlitedb"));
    expectNothingLeftOrTouched();
}

TEST_F(CliPull, NoToolOrWrongUsage) {
    setenv("QUILLSMS_BACKUP_TOOL", (dir_.path() / "no-such-tool").c_str(), 1);
    EXPECT_EQ(test::runCli({"pull", out().string()}).exitCode, 1);
    const test::ProcessResult noFolder = test::runCli({"pull"});
    EXPECT_EQ(noFolder.exitCode, 2);
    const test::ProcessResult badId = test::runCli({"pull", "--udid", "../../x", out().string()});
    EXPECT_EQ(badId.exitCode, 2);
    EXPECT_NE(badId.err.find("Not a device identifier"), std::string::npos) << badId.err;
}

TEST_F(CliPull, AnOutputFolderInsideTheUsersBackupsIsRefused) {
    const fs::path root = userBackup().parent_path();
    // A device backup elsewhere, reached through a link and "..".
    const fs::path elsewhere = dir_.path() / "external" / "phone";
    test::writeManifestDbBackup(elsewhere, test::deviceFilesWith("theirs", "theirs too"));
    const auto elsewhereBefore = test::snapshotFolder(elsewhere);
    fs::create_directory_symlink(elsewhere, dir_.path() / "link");
    const std::string cases[] = {
        userBackup().string(),
        root.string(),
        (userBackup() / "new" / "..").string(),
        (dir_.path() / "link" / "sub").string(),
    };
    for (const std::string& target : cases) {
        SCOPED_TRACE(target);
        const test::ProcessResult r = test::runCli({"pull", target});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("only ever read"), std::string::npos) << r.err;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
    EXPECT_EQ(test::snapshotFolder(elsewhere), elsewhereBefore);
    expectNothingLeftOrTouched();
}

TEST_F(CliPull, RemovesTheTemporaryBackupOfAKilledPullOnceNothingOfItRuns) {
    // A pull killed hard: its folder and lock stay, and the lock is free.
    const fs::path killed = tmp() / "quillsms-pull-killed";
    fs::create_directories(killed / "backup");
    test::writeText(killed / ".pull-lock", "");
    test::writeText(killed / "backup" / "partial", "messages");
    // A pull that still runs holds its lock.
    const fs::path running = tmp() / "quillsms-pull-running";
    fs::create_directories(running);
    test::writeText(running / ".pull-lock", "");
    const int held = ::open((running / ".pull-lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const test::ProcessResult r = test::runCli({"pull", out().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(running));
    ::close(held);
    fs::remove_all(running);
    expectNothingLeftOrTouched();
}

}  // namespace
}  // namespace quill
