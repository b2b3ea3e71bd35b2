/*
 * Checks that the attachments named by messages are copied out of a backup, for each backup layout
 * with and without encryption, and that picture-message parts are found under the Parts folder.
 * The fixture writes a backup in its parameter's layout, builds the message index from sms.db,
 * unlocks the key bag when the backup is encrypted, and opens a reader. copy then hands the
 * reader's manifest and the store's attachment list to copyBackupAttachments. The tests check the
 * written, missing and refused counts, the copied bytes and their modes, that the backup folder is
 * unchanged, and how a link leading outside the backup and a cancel are handled.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "link/AttachmentCopy.h"
#include "link/BackupReader.h"
#include "store/MessageReader.h"
#include "tests/support/AttachmentBackups.h"
#include "tests/support/Files.h"
#include "tests/support/FolderSnapshot.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using test::AttachmentBackup;
using test::BackupOptions;
using test::DeviceFile;

using Writer =
    std::function<void(const fs::path&, const std::vector<DeviceFile>&, const BackupOptions&)>;

// A layout's writer and, when set, the password that it encrypts with and that build unlocks the
// key bag with.
struct LayoutCase {
    const char* name;
    Writer write;
    std::optional<std::string> password;
};

class AttachmentCopyTest : public testing::TestWithParam<LayoutCase> {
protected:
    test::TempDir dir;
    fs::path backup = dir.path() / "backup";
    fs::path out = dir.path() / "out";
    fs::path db = dir.path() / "sms.db";
    std::vector<std::string> log;
    LogSink sink = [this](const std::string& text) { log.push_back(text); };
    MessageStore store;
    // Declared before reader, so the reader, which is given a pointer to these keys, is destroyed
    // first.
    std::optional<KeyBag> keys;
    std::unique_ptr<BackupReader> reader;

    // Writes the backup in the case's layout and reads its messages.
    void build(const AttachmentBackup& fixture) {
        BackupOptions options;
        options.password = GetParam().password;
        GetParam().write(backup, fixture.files, options);
        // The index comes from the sms.db that the fixture wrote at db, and it decides which
        // attachments are copied.
        ASSERT_EQ(GenerateSMSIndexPanel(store, db, std::nullopt, sink, OpenMode::ReadOnly),
                  RebuildResult::Listed);
        const BackupDescription d = describeBackup(backup);
        // Only an encrypted backup needs its key bag. Each encrypted case in kLayouts sets a
        // password, so the dereference below has a value.
        if (d.encrypted) {
            keys = readBackupKeyBag(backup);
            ASSERT_TRUE(keys->unlock(*GetParam().password));
        }
        reader = openBackupReader(backup, d, keys ? &*keys : nullptr);
    }

    // progress and cancel are passed through to the copier; both default to none.
    AttachmentCopyResult copy(const AttachmentProgress& progress = {},
                              const std::atomic<bool>* cancel = nullptr) {
        BackupManifest* manifest = reader->manifest(sink);
        EXPECT_NE(manifest, nullptr);
        return copyBackupAttachments(*manifest, AttachmentsOfMessages(store), out, sink, progress,
                                     cancel);
    }
};

TEST_P(AttachmentCopyTest, CopiesEveryFileTheMessagesNameByteForByteAndCountsTheRest) {
    const AttachmentBackup fixture = test::modernAttachmentBackup(db);
    build(fixture);
    // Beside the backup, a file that the name with ".." would reach.
    test::writeText(dir.path() / "outside.txt", "not the backup's");
    // Taken before copying, so that an equal snapshot afterwards shows the copy only read the
    // backup.
    const auto before = test::snapshotFolder(backup);

    std::vector<std::size_t> done;
    // Records the first argument of every progress call. The last one must equal the number of
    // attachments, so missing and refused files are counted as done too.
    const AttachmentCopyResult r = copy([&](std::size_t n, std::size_t) { done.push_back(n); });
    EXPECT_EQ(r.written, fixture.expected.size());
    EXPECT_EQ(r.missing, fixture.missing);
    EXPECT_EQ(r.refused, fixture.refused);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(test::filesUnder(out), fixture.expected);
    EXPECT_EQ(done.back(), AttachmentsOfMessages(store).size());
    EXPECT_EQ(test::snapshotFolder(backup), before);
    EXPECT_EQ(test::readFile(dir.path() / "outside.txt"), "not the backup's");

    // Owner-only, the folders made for them too.
    struct stat st {};
    ASSERT_EQ(::stat((out / "Library/SMS/Attachments/0c/12/H-3/IMG_0066.HEIC").c_str(), &st), 0);
    // Copied files are 0600, and the folders created for them are 0700.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((out / "Library/SMS/Attachments/0c").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_P(AttachmentCopyTest, FindsPictureMessagePartsInThePartsFolderAndTheChatServicesFiles) {
    const AttachmentBackup fixture = test::partsAttachmentBackup(db);
    build(fixture);
    const AttachmentCopyResult r = copy();
    // Two parts are found and one is reported missing.
    EXPECT_EQ(r.written, 2u);
    EXPECT_EQ(r.missing, 1u);
    EXPECT_EQ(test::filesUnder(out), fixture.expected);
}

// Where the part of a picture message lies under the Parts folder: by its message and part
// number first, else by the name it was sent under (content_loc, "IMG_0003.jpg" for message 2's
// part 1), in a folder of its message where several have that name.
TEST(PictureMessagePartTest, APartIsFoundByItsNumbersElseByTheNameItWasSentUnder) {
    const std::string part = "the part's bytes", other = "another message's";
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // under Library/SMS/Parts/
        bool found;
    };
    const Case cases[] = {
        {"by its numbers, any folders between", {{"3c/07/2-1.jpg", part}}, true},
        {"by its numbers before a file of its name",
         {{"0a/IMG_0003.jpg", other}, {"3c/07/2-1.jpg", part}},
         true},
        {"the only file of its name", {{"0a/0b/IMG_0003.jpg", part}}, true},
        {"in its message's folder among others of its name",
         {{"0a/12/IMG_0003.jpg", other}, {"0b/2/IMG_0003.jpg", part}},
         true},
        {"two of its name, neither its message's",
         {{"0a/12/IMG_0003.jpg", other}, {"0b/13/IMG_0003.jpg", other}},
         false},
        {"its preview only", {{"3c/07/2-1-preview-right.jpg", other}}, false},
    };
    // Each case gets a fresh folder and a fresh unencrypted mbdb backup. The fixture's Parts files
    // are replaced by the case's own files under MediaDomain.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::AttachmentBackup fixture = test::partsAttachmentBackup(dir.path() / "sms.db");
        std::erase_if(fixture.files,
                      [](const DeviceFile& f) { return f.path.starts_with("Library/SMS/Parts/"); });
        for (const auto& [path, bytes] : c.files)
            fixture.files.push_back({"MediaDomain", "Library/SMS/Parts/" + path, bytes});
        test::writeMbdbBackup(dir.path() / "backup", fixture.files, {});
        MessageStore store;
        ASSERT_EQ(GenerateSMSIndexPanel(store, dir.path() / "sms.db", std::nullopt, {},
                                        OpenMode::ReadOnly),
                  RebuildResult::Listed);
        const auto reader =
            openBackupReader(dir.path() / "backup", describeBackup(dir.path() / "backup"));
        copyBackupAttachments(*reader->manifest({}), AttachmentsOfMessages(store),
                              dir.path() / "out", {});
        // Whatever name the source file has, the copy is written under the part's numbers as
        // 2-1.jpg, so IMG_0003.jpg lands here too.
        const fs::path copied = dir.path() / "out/Library/SMS/Parts/2-1.jpg";
        EXPECT_EQ(fs::exists(copied), c.found);
        if (c.found) {
            EXPECT_EQ(test::readFile(copied), part);
        }
    }
}

// There are five layouts, and the last two are encrypted with "pw".
const LayoutCase kLayouts[] = {
    {"ManifestDb", test::writeManifestDbBackup, std::nullopt},
    {"Mbdb", test::writeMbdbBackup, std::nullopt},
    {"Mdinfo", test::writeMdinfoBackup, std::nullopt},
    {"EncryptedManifestDb", test::writeManifestDbBackup, "pw"},
    {"EncryptedMbdb", test::writeMbdbBackup, "pw"},
};
// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Layouts, AttachmentCopyTest, testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// This suite runs only on kLayouts[0] and kLayouts[1], both unencrypted. That matters because the
// symlink test finds the PNG's stored file by its plain bytes.
class AttachmentCopyHostileTest : public AttachmentCopyTest {};

TEST_P(AttachmentCopyHostileTest, AFileThatIsALinkOutOfTheBackupIsNotRead) {
    const AttachmentBackup fixture = test::modernAttachmentBackup(db, 1000);
    build(fixture);
    const std::string secret = "another user's key";
    test::writeText(dir.path() / "secret", secret);
    // The backup's own file of the PNG is swapped for a link to the secret.
    const std::string png = "Library/SMS/Attachments/0a/10/P-1/IMG_0001.PNG";
    fs::path stored;
    // Finds the stored file by its content; the ASSERT below stops the test if no file matched.
    for (const auto& e : fs::recursive_directory_iterator(backup))
        if (e.is_regular_file() && test::readFile(e.path()) == fixture.expected.at(png))
            stored = e.path();
    ASSERT_FALSE(stored.empty());
    fs::remove(stored);
    // The stored file becomes a symlink to a file outside the backup folder.
    fs::create_symlink(dir.path() / "secret", stored);

    const AttachmentCopyResult r = copy();
    // The linked file is counted as missing instead of written, so the secret's bytes never reach
    // out.
    EXPECT_EQ(r.written, fixture.expected.size() - 1);
    EXPECT_EQ(r.missing, fixture.missing + 1);
    std::map<std::string, std::string> want = fixture.expected;
    want.erase(png);
    EXPECT_EQ(test::filesUnder(out), want);
    ASSERT_FALSE(log.empty());
    // The last log line gives the reason the file was skipped.
    EXPECT_NE(log.back().find("leads out of the backup folder"), std::string::npos) << log.back();
}

TEST_P(AttachmentCopyHostileTest, ACancelStopsBeforeTheNextFile) {
    build(test::modernAttachmentBackup(db, 1000));
    std::atomic<bool> cancel{false};
    const AttachmentCopyResult r =
        copy([&](std::size_t done, std::size_t) { cancel = done >= 2; }, &cancel);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.written, 2u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, AttachmentCopyHostileTest,
                         testing::Values(kLayouts[0], kLayouts[1]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quill
