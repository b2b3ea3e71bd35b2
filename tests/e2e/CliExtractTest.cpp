// Runs the real quillsms-cli on backup folders built in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/RunCli.h"
#include "tests/support/BplistBuilder.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

using test::runCli;
using Result = test::ProcessResult;

// Every file of a folder with its content, to show that nothing in it changed.
std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : fs::directory_iterator(folder))
        files.emplace_back(e.path().filename(), test::readFile(e.path().string()));
    std::sort(files.begin(), files.end());
    return files;
}

class CliExtractTest : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path backup = dir.path() / "backup";
    fs::path out = dir.path() / "out";

    void SetUp() override { fs::create_directory(backup); }
    void put(const std::string& name, const std::string& devicePath, const std::string& data) {
        test::writeFile((backup / name).string(), test::buildBackupRecord(devicePath, data).bytes);
    }
};

TEST_F(CliExtractTest, ExtractsBothDatabasesInFileNameOrderAndLeavesTheBackupAsItWas) {
    put("b0.mdbackup", "Library/SMS/sms.db", "older message database");
    put("a1.mdbackup", "Library/AddressBook/AddressBook.sqlitedb", "the address book bytes");
    put("c2.mdbackup", "Library/SMS/sms.db", "newer message database");
    put("d3.mdbackup", "Library/Notes/notes.db", "some other device file..");
    test::writeFile((backup / "Manifest.plist").string(), {'x'});
    const auto before = snapshot(backup);

    Result r = runCli({"extract", backup.string(), out.string()});

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "backup: mdbackup records layout, iOS version unknown\n"
              "message database: " +
                  (out / "sdb.orb").string() + " (from c2.mdbackup)\n" +
                  "address book: " + (out / "sab.orb").string() + " (from a1.mdbackup)\n");
    EXPECT_EQ(test::readFile((out / "sdb.orb").string()), "newer message database");
    EXPECT_EQ(test::readFile((out / "sab.orb").string()), "the address book bytes");
    EXPECT_EQ(snapshot(backup), before);
}

TEST_F(CliExtractTest, FailuresAndUsage) {
    put("a.mdbackup", "Library/SMS/sms.db", "only the message database");
    test::writeFile((backup / "broken.mdbackup").string(), {'b', 'p', 'l', 'i', 's', 't'});

    Result missingBook = runCli({"extract", backup.string(), out.string()});
    EXPECT_EQ(missingBook.exitCode, 1);
    EXPECT_NE(missingBook.err.find(
                  "warning: Skipped a backup record that cannot be read: Record too short"),
              std::string::npos);
    EXPECT_NE(missingBook.err.find("No address book (AddressBook.sqlitedb) found"),
              std::string::npos)
        << missingBook.err;
    EXPECT_TRUE(fs::exists(backup / "broken.mdbackup"));

    Result noFolder = runCli({"extract", (dir.path() / "nothing").string(), out.string()});
    EXPECT_EQ(noFolder.exitCode, 1);
    EXPECT_NE(noFolder.err.find("Not a folder"), std::string::npos);

    EXPECT_EQ(runCli({"extract", backup.string()}).exitCode, 2);
    EXPECT_EQ(runCli({}).exitCode, 2);
    EXPECT_EQ(runCli({"frobnicate"}).exitCode, 2);
    Result help = runCli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("extract <backup-folder> <out-folder>"), std::string::npos);
}

}  // namespace
}  // namespace quill
