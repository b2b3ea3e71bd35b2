// Runs the real quillsms-cli extract and export on backup folders of every layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/RunCli.h"
#include "tests/support/BackupBuilder.h"
#include "tests/support/FolderSnapshot.h"
#include "tests/support/HtmlCheck.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using test::BackupOptions;
using test::DeviceFile;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

using Writer =
    std::function<void(const fs::path&, const std::vector<DeviceFile>&, const BackupOptions&)>;

class CliBackupLayoutsTest : public testing::Test {
protected:
    test::TempDir dir;
    fs::path backup = dir.path() / "backup";
    fs::path out = dir.path() / "out";
    std::string messages, book;

    void SetUp() override {
        test::writeSampleMessageDatabase(dir / "sms.db");
        test::writeSampleAddressBook(dir / "book.db");
        messages = test::readFile(dir / "sms.db");
        book = test::readFile(dir / "book.db");
    }
};

TEST_F(CliBackupLayoutsTest, ExtractTellsTheLayoutAndVersionOfEveryKind) {
    const struct {
        Writer write;
        std::string version;
        std::optional<std::string> password;
        std::string line;
    } cases[] = {
        {test::writeMdinfoBackup, "3.1.3", {}, "backup: mdinfo/mddata layout, iOS 3.1.3\n"},
        {test::writeMbdbBackup, "6.1", {}, "backup: Manifest.mbdb layout, iOS 6.1\n"},
        {test::writeMbdbBackup, "8.4", "pw", "backup: Manifest.mbdb layout, iOS 8.4, encrypted\n"},
        {test::writeManifestDbBackup, "17.2", {}, "backup: Manifest.db layout, iOS 17.2\n"},
        {test::writeManifestDbBackup, "", "s3cret",
         "backup: Manifest.db layout, iOS version unknown, encrypted\n"},
    };
    for (const auto& c : cases) {
        fs::remove_all(backup);
        fs::remove_all(out);
        BackupOptions options;
        options.iosVersion = c.version;
        options.password = c.password;
        c.write(backup, test::deviceFilesWith(messages, book), options);
        const auto before = test::snapshotFolder(backup);

        std::vector<std::string> args{"extract", backup.string(), out.string()};
        if (c.password) args.push_back("--password-stdin");
        const auto r = test::runCli(args, c.password ? *c.password + "\n" : "");

        EXPECT_EQ(r.exitCode, 0) << c.line << r.err;
        EXPECT_TRUE(r.out.starts_with(c.line)) << r.out;
        EXPECT_TRUE(contains(r.out, "message database: " + (out / "sdb.orb").string()));
        EXPECT_EQ(test::readFile(out / "sdb.orb"), messages) << c.line;
        EXPECT_EQ(test::readFile(out / "sab.orb"), book) << c.line;
        EXPECT_EQ(test::snapshotFolder(backup), before) << c.line;
    }
}

TEST_F(CliBackupLayoutsTest, AWrongOrMissingPasswordIsSaidPlainlyAndWritesNothing) {
    BackupOptions options;
    options.password = "right horse";
    test::writeManifestDbBackup(backup, test::deviceFilesWith(messages, book), options);
    const auto before = test::snapshotFolder(backup);

    const auto wrong =
        test::runCli({"extract", backup.string(), out.string(), "--password-stdin"}, "wrong\n");
    EXPECT_EQ(wrong.exitCode, 3);
    EXPECT_TRUE(contains(wrong.err, "Wrong backup password")) << wrong.err;
    EXPECT_FALSE(fs::exists(out / "sdb.orb"));

    const auto missing = test::runCli({"extract", backup.string(), out.string()});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_TRUE(contains(missing.err, "--password-stdin")) << missing.err;

    const auto txt = (dir.path() / "all.txt").string();
    const auto exportWrong =
        test::runCli({"export", backup.string(), txt, "--password-stdin"}, "right hors\n");
    EXPECT_EQ(exportWrong.exitCode, 3);
    EXPECT_FALSE(fs::exists(txt));
    EXPECT_EQ(test::snapshotFolder(backup), before);
}

// Decrypted databases and texts never land in the backup: an output inside the backup folder,
// however it is spelt, is refused before anything is written.
TEST_F(CliBackupLayoutsTest, NothingIsWrittenIntoTheBackupFolder) {
    BackupOptions options;
    options.password = "pw";
    test::writeManifestDbBackup(backup, test::deviceFilesWith(messages, book), options);
    fs::create_directory_symlink(backup, dir.path() / "link");
    const auto before = test::snapshotFolder(backup);

    const std::vector<std::string> refused[] = {
        {"extract", backup.string(), backup.string()},
        {"extract", backup.string(), (backup / "out").string()},
        {"extract", backup.string(), (dir.path() / "link" / "x" / "..").string()},
        {"extract", (dir.path() / "link").string(), (backup / "new" / "deeper").string()},
        {"export", backup.string(), (backup / "all.txt").string()},
        {"export", backup.string(), (dir.path() / "link" / "all.txt").string()},
    };
    for (std::vector<std::string> args : refused) {
        args.push_back("--password-stdin");
        const auto r = test::runCli(args, "pw\n");
        EXPECT_EQ(r.exitCode, 2) << args[2];
        EXPECT_TRUE(contains(r.err, "is in the backup folder")) << r.err;
        EXPECT_EQ(test::snapshotFolder(backup), before) << args[2];
    }
    // A folder beside the backup whose name starts the same is not inside it.
    const auto beside = test::runCli(
        {"extract", backup.string(), backup.string() + "-out", "--password-stdin"}, "pw\n");
    EXPECT_EQ(beside.exitCode, 0) << beside.err;
    EXPECT_EQ(test::readFile(backup.string() + "-out/sdb.orb"), messages);
}

TEST_F(CliBackupLayoutsTest, ExportReadsAnEncryptedBackup) {
    BackupOptions options;
    options.password = "right horse";
    test::writeManifestDbBackup(backup, test::deviceFilesWith(messages, book), options);
    const auto txt = (dir.path() / "all.txt").string();
    const auto r =
        test::runCli({"export", backup.string(), txt, "--password-stdin"}, "right horse\r\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "conversations")) << r.out;
    EXPECT_TRUE(contains(test::readFile(txt), "Grace Hopper"));
}

// The web-page copy of an encrypted backup: an index and a page per conversation, strict HTML
// whose every link is found in the copy, owner-only, the backup untouched.
TEST_F(CliBackupLayoutsTest, ExportHtmlWritesAPagePerConversation) {
    BackupOptions options;
    options.password = "pw";
    test::writeManifestDbBackup(backup, test::deviceFilesWith(messages, book), options);
    const auto before = test::snapshotFolder(backup);
    const auto r = test::runCli(
        {"export", backup.string(), out.string(), "--html", "--password-stdin"}, "pw\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with((out / "index.html").string() + ": ")) << r.out;
    EXPECT_TRUE(contains(r.out, " conversations, ")) << r.out;

    EXPECT_EQ(test::checkHtmlFile(out / "index.html", out), std::vector<std::string>{});
    std::size_t pages = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        EXPECT_EQ(entry.status().permissions(),
                  entry.is_directory() ? fs::perms::owner_all
                                       : fs::perms::owner_read | fs::perms::owner_write)
            << entry.path();
        if (entry.path().extension() != ".html" || entry.path().filename() == "index.html")
            continue;
        ++pages;
        EXPECT_EQ(test::checkHtmlFile(entry.path(), out), std::vector<std::string>{});
    }
    EXPECT_GT(pages, 0u);
    const std::string index = test::readFile(out / "index.html");
    EXPECT_EQ(test::parseStrictHtml(index).all("li").size(), pages);
    EXPECT_TRUE(contains(index, "Grace Hopper"));
    EXPECT_EQ(test::snapshotFolder(backup), before);

    // An output folder that is a file, or lies in the backup, is wrong usage.
    test::writeText(dir.path() / "file", "x");
    for (const fs::path& wrong : {dir.path() / "file", backup / "pages"}) {
        const auto refused = test::runCli(
            {"export", backup.string(), wrong.string(), "--html", "--password-stdin"}, "pw\n");
        EXPECT_EQ(refused.exitCode, 2) << wrong << refused.err;
    }
    EXPECT_EQ(test::snapshotFolder(backup), before);
}

}  // namespace
}  // namespace quill
