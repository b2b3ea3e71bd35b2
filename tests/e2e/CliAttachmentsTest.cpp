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
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::map<std::string, std::string> filesUnder(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            files[e.path().lexically_relative(folder).generic_string()] = test::readFile(e.path());
    return files;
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
    EXPECT_EQ(filesUnder(out / "attachments"), fixture.expected);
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
    EXPECT_EQ(filesUnder(opened / "attachments"), fixture.expected);
    EXPECT_EQ(test::readFile(opened / "sdbz.orb"), test::readFile(out / "sdb.orb"));
}

}  // namespace
}  // namespace quill
