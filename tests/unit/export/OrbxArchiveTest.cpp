#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/Error.h"
#include "common/FileIo.h"
#include "export/OrbxArchive.h"
#include "tests/support/AttachmentBackups.h"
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

// An archive with the given entries, stored under the password (none when it is empty, AES when
// aes is set), as another tool might write it.
void writeZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries,
              const std::string& password, bool aes = false) {
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(za, nullptr);
    for (const auto& [name, data] : entries) {
        zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
        zip_int64_t i = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(i, 0);
        if (!password.empty()) {
            ASSERT_EQ(zip_file_set_encryption(za, zip_uint64_t(i),
                                              aes ? ZIP_EM_AES_256 : ZIP_EM_TRAD_PKWARE,
                                              password.c_str()),
                      0);
        }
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
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << "the messages are the owner's alone";

    EXPECT_EQ(extract(kDefaultArchivePassword), ArchiveExtraction::Extracted);
    EXPECT_EQ(working(kArchiveMessageFile), test::readFile(dir / "sdb.orb"));
    EXPECT_EQ(working(kArchiveAddressBookFile), test::readFile(dir / "sab.orb"));
    EXPECT_TRUE(log.empty());
}

TEST_F(OrbxArchiveTest, AWrongPasswordOrAMissingEntryChangesNoFile) {
    writeOrbxArchive(archive, dir / "sdb.orb", dir / "sab.orb", "secret");
    putOldWorkingFiles();
    // Many wrong passwords, so that some slip past an entry's one-byte check and fail on its
    // data. The password is wrong when the check of an entry refused it; only when both checks
    // pass (once in 65,536 tries) is the failure on the data taken for damage.
    int slipped = 0;
    for (int i = 0; i < 600; ++i) {
        const std::string password = "wrong" + std::to_string(i);
        int passed = 0;
        int error = 0;
        zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
        ASSERT_NE(za, nullptr);
        for (zip_uint64_t e = 0; e < 2; ++e) {
            zip_file_t* f = zip_fopen_index_encrypted(za, e, 0, password.c_str());
            if (f) ++passed, zip_fclose(f);
        }
        zip_discard(za);
        slipped += passed == 1;
        ASSERT_EQ(extract(password),
                  passed == 2 ? ArchiveExtraction::Damaged : ArchiveExtraction::WrongPassword)
            << i;
    }
    EXPECT_GT(slipped, 0);
    log.clear();
    EXPECT_EQ(extract(""), ArchiveExtraction::WrongPassword);
    expectOldWorkingFiles();

    writeZip(archive, {{"sdbz.orb", "only the messages"}}, "pw");
    EXPECT_EQ(extract("pw"), ArchiveExtraction::MissingEntries);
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
    EXPECT_EQ(extract("pw"), ArchiveExtraction::Damaged);
    expectOldWorkingFiles();
    log.clear();

    // A working file that cannot be written is logged with the step it failed in.
    fs::remove_all(work);
    test::writeFile(archive.string(), {whole.begin(), whole.end()});
    EXPECT_EQ(extract("pw"), ArchiveExtraction::Failed);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(
        log[0].rfind("UnZip:   DestDir:" + work.string() + "  DebugPos:4Cannot create file", 0), 0u)
        << log[0];
}

// The local header and the central directory entry of the entry at its local header offset.
std::size_t centralEntryOf(const std::string& zip, std::size_t localOffset) {
    for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos;
         at = zip.find("PK\x01\x02", at + 4)) {
        std::uint32_t offset = 0;
        for (int b = 3; b >= 0; --b)
            offset = (offset << 8) | std::uint8_t(zip[at + 42 + std::size_t(b)]);
        if (offset == localOffset) return at;
    }
    return std::string::npos;
}

void putLittleEndian(std::string& zip, std::size_t at, std::uint32_t value, int bytes) {
    for (int b = 0; b < bytes; ++b)
        zip[at + std::size_t(b)] = char((value >> (8 * b)) & 0xFF);
}

// Damage is told from a wrong password: an entry that fails although it is not encrypted, or
// although the same password opened the other entry, is damaged and named; only when the
// password opens nothing is it wrong. No working file changes either way.
TEST_F(OrbxArchiveTest, DamageIsToldFromAWrongPassword) {
    std::string messages, contacts;
    for (int i = 0; i < 3000; ++i)
        messages += std::to_string(i * 7919 % 1000), contacts += std::to_string(i * 104729 % 997);
    struct Case {
        const char* what;
        std::string password;  // written with; empty: not encrypted
        std::string tried;
        ArchiveExtraction expected;
    } cases[] = {
        {"plain, damaged", "", kDefaultArchivePassword, ArchiveExtraction::Damaged},
        {"encrypted, damaged, right password", "pw", "pw", ArchiveExtraction::Damaged},
        {"encrypted, damaged, wrong password", "pw", "wrong", ArchiveExtraction::WrongPassword},
        // Both entries pass the password check and then fail: damage, not a password to ask
        // for again.
        {"encrypted, both damaged, right password", "pw", "pw", ArchiveExtraction::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeZip(archive, {{"/sdbz.orb", messages}, {"/sabz.orb", contacts}}, c.password);
        std::string zip = test::readFile(archive.string());
        // Flip bytes in the middle of the second entry's data (and the first's).
        const bool both = std::string(c.what).find("both") != std::string::npos;
        for (std::size_t from :
             both ? std::vector<std::size_t>{4, 0} : std::vector<std::size_t>{4}) {
            const std::size_t entry = zip.find("PK\x03\x04", from);
            ASSERT_NE(entry, std::string::npos);
            const std::size_t compressed =
                std::uint8_t(zip[entry + 18]) | std::size_t(std::uint8_t(zip[entry + 19])) << 8;
            const std::size_t middle = entry + 30 + 9 + compressed / 2;
            for (std::size_t i = middle; i < middle + 8; ++i)
                zip[i] = char(zip[i] ^ 0x55);
        }
        test::writeFile(archive.string(), {zip.begin(), zip.end()});
        putOldWorkingFiles();
        log.clear();
        ArchiveProblem problem;
        EXPECT_EQ(extractOrbxArchive(archive, work, c.tried, sink, &problem), c.expected);
        expectOldWorkingFiles();
        if (c.expected == ArchiveExtraction::Damaged) {
            EXPECT_EQ(problem.entry, both ? "/sdbz.orb" : "/sabz.orb");
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].rfind("UnZip:   DestDir:" + work.string() + "  DebugPos:", 0), 0u)
                << log[0];
        } else {
            EXPECT_TRUE(log.empty());
        }
    }
}

TEST_F(OrbxArchiveTest, AnotherEncryptionThanTheTraditionalOneIsUnsupported) {
    writeZip(archive, {{"/sdbz.orb", "messages"}, {"/sabz.orb", "contacts"}}, "pw", true);
    putOldWorkingFiles();
    ArchiveProblem problem;
    EXPECT_EQ(extractOrbxArchive(archive, work, "pw", sink, &problem),
              ArchiveExtraction::UnsupportedEncryption);
    EXPECT_EQ(problem.reason, "unsupported encryption (AES)");
    expectOldWorkingFiles();
}

// An entry that states a smaller size than it unpacks to stops at that size: nothing is written
// past it, and the working files stay.
TEST_F(OrbxArchiveTest, AnEntryIsNotUnpackedPastItsStatedSize) {
    int error = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    const std::string big(3 << 20, 'z'), small = "contacts";
    zip_file_add(za, "/sdbz.orb", zip_source_buffer(za, big.data(), big.size(), 0), 0);
    zip_file_add(za, "/sabz.orb", zip_source_buffer(za, small.data(), small.size(), 0), 0);
    ASSERT_EQ(zip_close(za), 0);
    std::string zip = test::readFile(archive.string());
    ASSERT_EQ(zip.compare(0, 4, "PK\x03\x04"), 0);
    const std::size_t central = centralEntryOf(zip, 0);
    ASSERT_NE(central, std::string::npos);
    putLittleEndian(zip, 22, 1000, 4);            // local header: uncompressed size
    putLittleEndian(zip, central + 24, 1000, 4);  // central directory: the same
    test::writeFile(archive.string(), {zip.begin(), zip.end()});

    putOldWorkingFiles();
    ArchiveProblem problem;
    EXPECT_EQ(extractOrbxArchive(archive, work, kDefaultArchivePassword, sink, &problem),
              ArchiveExtraction::Damaged);
    EXPECT_EQ(problem.entry, "/sdbz.orb");
    EXPECT_NE(problem.reason.find("past its stated size of 1000 bytes"), std::string::npos)
        << problem.reason;
    expectOldWorkingFiles();
}

// An archive is never unpacked over itself, nor written over one of its inputs, however the
// path is spelt.
TEST_F(OrbxArchiveTest, NoFileIsWrittenOverTheFileItIsMadeFrom) {
    writeOrbxArchive(archive, dir / "sdb.orb", dir / "sab.orb", kDefaultArchivePassword);
    const std::string whole = test::readFile(archive.string());
    fs::rename(archive, work / "sdbz.orb");
    EXPECT_THROW(extractOrbxArchive(work / "." / "sdbz.orb", work, kDefaultArchivePassword, sink),
                 Error);
    EXPECT_EQ(test::readFile((work / "sdbz.orb").string()), whole);

    const std::string messages = test::readFile(dir / "sdb.orb");
    fs::create_hard_link(dir / "sdb.orb", dir / "link.orb");
    EXPECT_THROW(writeOrbxArchive(dir / "link.orb", dir / "sdb.orb", dir / "sab.orb", "pw"), Error);
    EXPECT_THROW(
        writeOrbxArchive(dir.path() / "." / "sab.orb", dir / "sdb.orb", dir / "sab.orb", "pw"),
        Error);
    EXPECT_EQ(test::readFile(dir / "sdb.orb"), messages);
    EXPECT_TRUE(log.empty());
}

TEST_F(OrbxArchiveTest, AMissingWorkingFileWritesNoArchive) {
    EXPECT_THROW(writeOrbxArchive(archive, dir / "sdb.orb", dir / "missing.orb", "pw"), Error);
    EXPECT_FALSE(fs::exists(archive));
}

// The window writes an archive off its own thread while a device's read-out may rename fresh
// working files over the ones being written: the archive holds the files as they were when the
// job began, whole.
TEST_F(OrbxArchiveTest, WorkingFilesReplacedWhileTheArchiveIsWrittenDoNotReachIt) {
    const std::string messages = test::readFile(dir / "sdb.orb");
    const std::string book = test::readFile(dir / "sab.orb");
    bool replaced = false;
    writeOrbxArchive(archive, dir / "sdb.orb", dir / "sab.orb", "pw", [&](double) {
        if (replaced) return;
        replaced = true;
        for (const char* name : {"sdb.orb", "sab.orb"}) {
            const std::string other(name[1] == 'd' ? 5000 : 900000, 'n');
            writeFileReplacing(dir / name,
                               {reinterpret_cast<const std::uint8_t*>(other.data()), other.size()});
        }
    });
    ASSERT_TRUE(replaced);
    ASSERT_EQ(extract("pw"), ArchiveExtraction::Extracted);
    EXPECT_TRUE(working(kArchiveMessageFile) == messages);
    EXPECT_TRUE(working(kArchiveAddressBookFile) == book);
}

}  // namespace
}  // namespace quill

namespace quill {
namespace {

// Both long jobs tell their progress from 0 to 1 without going back; a failed unpacking never
// claims to be done.
TEST_F(OrbxArchiveTest, WritingAndUnpackingTellTheirProgress) {
    auto checked = [](const std::vector<double>& seen) {
        ASSERT_FALSE(seen.empty());
        for (std::size_t i = 1; i < seen.size(); ++i)
            EXPECT_LE(seen[i - 1], seen[i]) << "at report " << i;
        EXPECT_GE(seen.front(), 0.0);
    };
    std::vector<double> writing;
    writeOrbxArchive(archive, dir / "sdb.orb", dir / "sab.orb", "pw",
                     [&](double f) { writing.push_back(f); });
    checked(writing);
    EXPECT_DOUBLE_EQ(writing.back(), 1.0);

    std::vector<double> opening;
    ASSERT_EQ(extractOrbxArchive(archive, work, "pw", sink, nullptr,
                                 [&](double f) { opening.push_back(f); }),
              ArchiveExtraction::Extracted);
    checked(opening);
    EXPECT_GT(opening.size(), 2u) << "the two entries (2 MB) come in several steps";
    EXPECT_DOUBLE_EQ(opening.back(), 1.0);

    std::vector<double> wrong;
    EXPECT_EQ(extractOrbxArchive(archive, work, "not it", sink, nullptr,
                                 [&](double f) { wrong.push_back(f); }),
              ArchiveExtraction::WrongPassword);
    for (double f : wrong)
        EXPECT_LT(f, 1.0);
}

TEST_F(OrbxArchiveTest, AttachmentsFollowTheDatabasesStoredAndEncryptedAndComeBackWhole) {
    const fs::path pictures = dir.path() / "pictures";
    const std::map<std::string, std::string> files = {
        {"Library/SMS/Attachments/0a/10/P-1/IMG_0001.PNG", test::pngPicture(20, 10, 0xff0000)},
        {"Library/SMS/Attachments/0c/12/H-3/IMG_0066.HEIC", test::heicLikeBytes(300'000, 5)},
        {"Library/SMS/Attachments/0d/13/V-4/Audio Message.caf", std::string(5000, '\0')},
    };
    for (const auto& [path, bytes] : files) {
        fs::create_directories((pictures / path).parent_path());
        test::writeText(pictures / path, bytes);
    }
    // A link in the folder is not followed into the archive.
    test::writeText(dir.path() / "elsewhere.txt", "not a picture");
    fs::create_symlink(dir.path() / "elsewhere.txt", pictures / "Library/link.txt");

    writeOrbxArchive(archive, dir / "sdb.orb", dir / "sab.orb", "pw", {}, pictures);
    const std::vector<EntryInfo> entries = entriesOf(archive);
    ASSERT_EQ(entries.size(), 2 + files.size());
    EXPECT_EQ(entries[0].name, "/sdbz.orb");
    EXPECT_EQ(entries[1].name, "/sabz.orb");
    auto path = files.begin();
    for (std::size_t i = 2; i < entries.size(); ++i, ++path) {
        EXPECT_EQ(entries[i].name, "/attachments/" + path->first);
        EXPECT_EQ(entries[i].compression, ZIP_CM_STORE);
        EXPECT_EQ(entries[i].encryption, ZIP_EM_TRAD_PKWARE);
    }

    // A caller that does not ask for the attachments gets the databases alone.
    ASSERT_EQ(extract("pw"), ArchiveExtraction::Extracted);
    EXPECT_FALSE(fs::exists(work / "attachments"));

    RestoredAttachments restored;
    ASSERT_EQ(extractOrbxArchive(archive, work, "pw", sink, nullptr, {}, &restored),
              ArchiveExtraction::Extracted);
    EXPECT_EQ(restored.restored, files.size());
    EXPECT_EQ(restored.skipped, 0u);
    EXPECT_EQ(working(kArchiveMessageFile), test::readFile(dir / "sdb.orb"));
    for (const auto& [name, bytes] : files) {
        EXPECT_EQ(test::readFile(work / "attachments" / name), bytes) << name;
        EXPECT_EQ(fs::status(work / "attachments" / name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_FALSE(fs::exists(work / "attachments/Library/link.txt"));
    EXPECT_TRUE(log.empty());

    // A folder of the caller's choosing takes them instead.
    RestoredAttachments elsewhere{work / "attachmentsz"};
    ASSERT_EQ(extractOrbxArchive(archive, work, "pw", sink, nullptr, {}, &elsewhere),
              ArchiveExtraction::Extracted);
    EXPECT_EQ(elsewhere.restored, files.size());
    EXPECT_EQ(test::readFile(work / "attachmentsz" / files.begin()->first), files.begin()->second);

    // An archive of the two databases alone opens as before and brings no folder.
    fs::remove_all(work / "attachments");
    writeOrbxArchive(archive, dir / "sdb.orb", dir / "sab.orb", "pw");
    ASSERT_EQ(extractOrbxArchive(archive, work, "pw", sink, nullptr, {}, &restored),
              ArchiveExtraction::Extracted);
    EXPECT_EQ(restored.restored, 0u);
    EXPECT_FALSE(fs::exists(work / "attachments"));
}

TEST_F(OrbxArchiveTest, AttachmentEntriesThatLeadOutWriteNothingAndAreNoDatabases) {
    const fs::path absolute = dir.path() / "absolute.txt";
    writeZip(archive,
             {{"/sdbz.orb", "messages"},
              {"/sabz.orb", "address book"},
              {"/attachments/../../x", "escaped"},
              {"/attachments/../y", "escaped"},
              {"attachments/a/../../../z", "escaped"},
              {"/attachments/" + absolute.string(), "escaped"},
              {"/attachments/sub/sdbz.orb", "a picture named like the database"},
              {"/attachments/ok/pic.jpg", "picture"}},
             "pw");
    RestoredAttachments restored;
    ASSERT_EQ(extractOrbxArchive(archive, work, "pw", sink, nullptr, {}, &restored),
              ArchiveExtraction::Extracted);
    EXPECT_EQ(working(kArchiveMessageFile), "messages");
    EXPECT_EQ(restored.restored, 2u);
    EXPECT_EQ(restored.skipped, 4u);
    EXPECT_EQ(log.size(), 4u);
    EXPECT_EQ(test::readFile(work / "attachments/ok/pic.jpg"), "picture");
    EXPECT_EQ(test::readFile(work / "attachments/sub/sdbz.orb"),
              "a picture named like the database");
    EXPECT_FALSE(fs::exists(absolute));
    // Nothing but the archive, the inputs and the working folder's own files anywhere.
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        if (e.is_regular_file())
            found.push_back(e.path().lexically_relative(dir.path()).generic_string());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{
                         "sab.orb", "saved.orbx", "sdb.orb", "work/attachments/ok/pic.jpg",
                         "work/attachments/sub/sdbz.orb", "work/sabz.orb", "work/sdbz.orb"}));
}

}  // namespace
}  // namespace quill
