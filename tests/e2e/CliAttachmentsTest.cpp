// Runs the real quillsms-cli on a backup whose messages carry files: extract --attachments, then
// an archive that packs them and its opening.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/e2e/RunCli.h"
#include "tests/support/AttachmentBackups.h"
#include "tests/support/Files.h"
#include "tests/support/FolderSnapshot.h"
#include "tests/support/HtmlCheck.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(CliAttachmentsTest, ExtractWritesTheAttachmentsAndTheArchiveKeepsThem) {
    test::TempDir dir;
    const fs::path backup = dir.path() / "backup", out = dir.path() / "out";
    const test::AttachmentBackup fixture = test::modernAttachmentBackup(dir.path() / "sms.db");
    test::BackupOptions options;
    options.password = "backup pw";
    test::writeManifestDbBackup(backup, fixture.files, options);
    const auto before = test::snapshotFolder(backup);

    const test::ProcessResult r = test::runCli(
        {"extract", backup.string(), out.string(), "--attachments", "--password-stdin"},
        "backup pw\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "attachments: 5 written to " + (out / "attachments").string() +
                                    ", 1 missing from the backup"))
        << r.out;
    EXPECT_TRUE(contains(r.err, "2 attachment names lead out")) << r.err;
    EXPECT_EQ(test::filesUnder(out / "attachments"), fixture.expected);
    EXPECT_EQ(test::snapshotFolder(backup), before);

    // Without the option nothing but the databases.
    const fs::path plain = dir.path() / "plain";
    ASSERT_EQ(test::runCli({"extract", backup.string(), plain.string(), "--password-stdin"},
                           "backup pw\n")
                  .exitCode,
              0);
    EXPECT_FALSE(fs::exists(plain / "attachments"));

    const fs::path archive = dir.path() / "kept.orbx", opened = dir.path() / "opened";
    const test::ProcessResult packed =
        test::runCli({"archive", (out / "sdb.orb").string(), (out / "sab.orb").string(),
                      archive.string(), "--attachments", (out / "attachments").string()});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const test::ProcessResult unpacked = test::runCli({"open", archive.string(), opened.string()});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
    EXPECT_TRUE(contains(unpacked.out, "attachments: 5 restored")) << unpacked.out;
    EXPECT_EQ(test::filesUnder(opened / "attachments"), fixture.expected);
    EXPECT_EQ(test::readFile(opened / "sdbz.orb"), test::readFile(out / "sdb.orb"));
}

// A plain backup's files are copied from where they lie in it, an encrypted one's decrypted
// first: either way the pages carry them and the backup stays as it was.
TEST(CliAttachmentsTest, TheWebPageCopyCarriesTheAttachmentsOfAPlainOrEncryptedBackup) {
    for (const std::optional<std::string>& password :
         {std::optional<std::string>("backup pw"), std::optional<std::string>()}) {
        SCOPED_TRACE(password ? "encrypted" : "plain");
        test::TempDir dir;
        const fs::path backup = dir.path() / "backup", out = dir.path() / "pages";
        const test::AttachmentBackup fixture = test::modernAttachmentBackup(dir.path() / "sms.db");
        test::BackupOptions options;
        options.password = password;
        test::writeManifestDbBackup(backup, fixture.files, options);
        const auto before = test::snapshotFolder(backup);

        std::vector<std::string> args{"export", backup.string(), out.string(), "--html"};
        if (password) args.push_back("--password-stdin");
        const test::ProcessResult r = test::runCli(args, password ? *password + "\n" : "");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(test::checkHtmlFile(out / "index.html", out), std::vector<std::string>{});
        // Every file the backup holds reaches the copy byte for byte, owner-only, except the
        // HEIC pictures, which are converted (these fixture bytes cannot be decoded, so they
        // are copied as they are, with a warning); the file the backup lacks and the names
        // leading out are missing.
        std::map<std::string, int> copies;
        for (const auto& [path, bytes] : test::filesUnder(out)) {
            ++copies[bytes];
            EXPECT_EQ(fs::status(out / path).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write)
                << path;
        }
        for (const auto& [path, bytes] : fixture.expected)
            EXPECT_GE(copies[bytes], 1) << path;
        EXPECT_TRUE(contains(r.out, ", 3 missing")) << r.out;
        EXPECT_EQ(test::snapshotFolder(backup), before);
    }
}

}  // namespace
}  // namespace quill
