#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Error.h"
#include "export/OrbxArchive.h"
#include "tests/support/BplistBuilder.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

struct EntryInfo {
    std::string name;
    int compression;
    int encryption;
};

std::vector<EntryInfo> entriesOf(const fs::path& archive) {
    int error = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (!za) return {};
    std::vector<EntryInfo> entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), ZIP_FL_ENC_RAW, &st);
        entries.push_back({st.name, st.comp_method, st.encryption_method});
    }
    zip_discard(za);
    return entries;
}

// An archive with the given entries, stored under the password, as another tool might write it.
void writeZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries,
              const std::string& password) {
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(za, nullptr);
    for (const auto& [name, data] : entries) {
        zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
        zip_int64_t i = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(i, 0);
        zip_file_set_encryption(za, zip_uint64_t(i), ZIP_EM_TRAD_PKWARE, password.c_str());
    }
    ASSERT_EQ(zip_close(za), 0);
}

class OrbxArchiveTest : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path work = dir.path() / "work";
    fs::path archive = dir.path() / "saved.orbx";
    std::vector<std::string> log;
    LogSink sink = [this](const std::string& text) { log.push_back(text); };

    void SetUp() override {
        fs::create_directory(work);
        // A database-sized pair that compresses, with bytes of every value.
        std::string messages, book;
        for (int i = 0; i < 200000; ++i)
            messages += char(i % 251), book += "row " + std::to_string(i);
        test::writeFile(dir / "sdb.orb", {messages.begin(), messages.end()});
        test::writeFile(dir / "sab.orb", {book.begin(), book.end()});
    }

    ArchiveExtraction extract(const std::string& password) {
        return extractOrbxArchive(archive, work, password, sink);
    }
    std::string working(std::string_view name) { return test::readFile((work / name).string()); }
    void putOldWorkingFiles() {
        test::writeFile((work / "sdbz.orb").string(), {'o', 'l', 'd'});
        test::writeFile((work / "sabz.orb").string(), {'o', 'l', 'd'});
    }
    void expectOldWorkingFiles() {
        EXPECT_EQ(working(kArchiveMessageFile), "old");
        EXPECT_EQ(working(kArchiveAddressBookFile), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(work), {}), 2);  // no temporary files
    }
};

TEST_F(OrbxArchiveTest, WritesTwoDeflatedEncryptedEntriesThatOpenWithTheirPassword) {
    test::writeFile(archive.string(),
                    {'n', 'o', 't', ' ', 'z', 'i', 'p'});  // replaced, not appended to
    writeOrbxArchive(archive, dir / "sdb.orb", dir / "sab.orb", kDefaultArchivePassword);

    auto entries = entriesOf(archive);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "/sdbz.orb");
    EXPECT_EQ(entries[1].name, "/sabz.orb");
    for (const EntryInfo& e : entries) {
        EXPECT_EQ(e.compression, ZIP_CM_DEFLATE);
        EXPECT_EQ(e.encryption, ZIP_EM_TRAD_PKWARE);
    }
    EXPECT_LT(fs::file_size(archive), fs::file_size(dir / "sab.orb"));

    EXPECT_EQ(extract(kDefaultArchivePassword), ArchiveExtraction::Extracted);
    EXPECT_EQ(working(kArchiveMessageFile), test::readFile(dir / "sdb.orb"));
    EXPECT_EQ(working(kArchiveAddressBookFile), test::readFile(dir / "sab.orb"));
    EXPECT_TRUE(log.empty());
}

TEST_F(OrbxArchiveTest, AWrongPasswordOrAMissingEntryChangesNoFile) {
    writeOrbxArchive(archive, dir / "sdb.orb", dir / "sab.orb", "secret");
    putOldWorkingFiles();
    // Many wrong passwords, so that some slip past the one-byte check and fail on the data.
    for (int i = 0; i < 600; ++i) {
        ASSERT_EQ(extract("wrong" + std::to_string(i)), ArchiveExtraction::WrongPassword) << i;
    }
    EXPECT_EQ(extract(""), ArchiveExtraction::WrongPassword);
    expectOldWorkingFiles();

    writeZip(archive, {{"sdbz.orb", "only the messages"}}, "pw");
    EXPECT_EQ(extract("pw"), ArchiveExtraction::WrongPassword);
    expectOldWorkingFiles();
    EXPECT_TRUE(log.empty());
}

TEST_F(OrbxArchiveTest, EntriesAreFoundByNameAndLandOnlyInTheWorkingFolder) {
    writeZip(archive,
             {{"readme.txt", "ignored"},
              {"../../escape/sabz.orb.bak", "address book"},
              {"dir\\sdbz.orb", "messages"}},
             "pw");
    EXPECT_EQ(extract("pw"), ArchiveExtraction::Extracted);
    EXPECT_EQ(working(kArchiveMessageFile), "messages");
    EXPECT_EQ(working(kArchiveAddressBookFile), "address book");
    EXPECT_FALSE(fs::exists(dir.path() / "escape"));
    EXPECT_EQ(std::distance(fs::directory_iterator(work), {}), 2);
}

TEST_F(OrbxArchiveTest, DamagedOrForeignFilesFailCleanly) {
    writeOrbxArchive(archive, dir / "sdb.orb", dir / "sab.orb", "pw");
    const std::string whole = test::readFile(archive.string());
    putOldWorkingFiles();

    // Cut short: the directory at the end is gone.
    test::writeFile(archive.string(), {whole.begin(), whole.begin() + whole.size() / 2});
    EXPECT_THROW(extract("pw"), Error);
    // Not a ZIP file at all.
    test::writeFile(archive.string(), {'h', 'e', 'l', 'l', 'o'});
    EXPECT_THROW(extract("pw"), Error);
    // Damaged compressed data with the directory intact: no file is changed.
    std::string damaged = whole;
    for (std::size_t i = 200; i < 260; ++i)
        damaged[i] = char(damaged[i] ^ 0x5A);
    test::writeFile(archive.string(), {damaged.begin(), damaged.end()});
    EXPECT_NE(extract("pw"), ArchiveExtraction::Extracted);
    expectOldWorkingFiles();

    // A working file that cannot be written is logged with the step it failed in.
    fs::remove_all(work);
    test::writeFile(archive.string(), {whole.begin(), whole.end()});
    EXPECT_EQ(extract("pw"), ArchiveExtraction::Failed);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(
        log[0].rfind("UnZip:   DestDir:" + work.string() + "  DebugPos:4Cannot create file", 0), 0u)
        << log[0];
}

TEST_F(OrbxArchiveTest, AMissingWorkingFileWritesNoArchive) {
    EXPECT_THROW(writeOrbxArchive(archive, dir / "sdb.orb", dir / "missing.orb", "pw"), Error);
    EXPECT_FALSE(fs::exists(archive));
}

}  // namespace
}  // namespace quill
