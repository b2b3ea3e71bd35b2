/*
 * Checks reading for every backup layout. describeBackup must report the layout, the encryption
 * and the device details, and the key bag must unlock with the right password. The reader must
 * then extract the message and address book databases into out as sdb.orb and sab.orb, owner-only,
 * and leave the backup unchanged. The parameterized fixture runs that path once per LayoutCase.
 * The other tests build one backup each and then alter it: a wrong password, a fileID leading
 * outside, a damaged or removed Manifest.plist over encrypted or decrypted files, or a removed
 * data file; they check what is refused and what is logged. The last tests feed cut or malformed
 * input to the mbdb parser, the key bag parser and the file decryption.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/FileIo.h"
#include "link/BackupCrypto.h"
#include "link/BackupReader.h"
#include "link/Mbdb.h"
#include "tests/support/BackupBuilder.h"
#include "tests/support/FolderSnapshot.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using test::BackupOptions;
using test::DeviceFile;

// Database bytes of odd lengths, so that cutting to the recorded size shows.
const std::string kMessages = std::string("SQLite format 3") + std::string(4000, 'm') + "end";
// The different filler ('b' against 'm') and the different length keep the two extracted databases
// from being taken for each other.
const std::string kBook = std::string("SQLite format 3") + std::string(33, 'b');

using Writer =
    std::function<void(const fs::path&, const std::vector<DeviceFile>&, const BackupOptions&)>;

// One layout under test: its writer, the layout describeBackup must report, the password that
// makes it encrypted, the SHA-256 rounds of its key bag, and whether the manifest is left
// unencrypted.
struct LayoutCase {
    const char* name;
    Writer write;
    BackupLayout layout;
    std::optional<std::string> password;
    // Above 0 the key bag has a SHA-256 step and unlocks in two steps; at 0 it unlocks in one.
    std::uint32_t sha256Rounds = 5;
    bool plainManifest = false;
};

class BackupLayoutsTest : public testing::TestWithParam<LayoutCase> {
protected:
    test::TempDir dir;
    fs::path backup = dir.path() / "backup";
    fs::path out = dir.path() / "out";
    std::vector<std::string> log;
    LogSink sink = [this](const std::string& text) { log.push_back(text); };

    // The out folder exists before any test extracts into it.
    void SetUp() override { fs::create_directories(out); }
};

TEST_P(BackupLayoutsTest, FindsBothDatabasesThroughTheManifestAndLeavesTheBackupAsItWas) {
    const LayoutCase& c = GetParam();
    BackupOptions options;
    options.iosVersion = "9.3.5";
    options.password = c.password;
    options.sha256Rounds = c.sha256Rounds;
    options.plainManifest = c.plainManifest;
    // The device name and the last-backup time checked below come from the builder, not from these
    // options.
    c.write(backup, test::deviceFilesWith(kMessages, kBook), options);
    const auto before = test::snapshotFolder(backup);

    const BackupDescription d = describeBackup(backup);
    EXPECT_EQ(d.layout, c.layout);
    EXPECT_EQ(d.encrypted, c.password.has_value());
    EXPECT_EQ(d.deviceName, "Test iPhone");
    EXPECT_EQ(d.iosVersion, "9.3.5");
    EXPECT_EQ(d.lastBackup, 1700000000);

    std::optional<KeyBag> keys;
    if (d.encrypted) {
        keys = readBackupKeyBag(backup);
        EXPECT_EQ(keys->hasSha256Step(), c.sha256Rounds > 0);
        std::vector<int> steps;
        // The callback records each step's number, so the count below tells whether the SHA-256
        // step ran.
        ASSERT_TRUE(keys->unlock(*c.password,
                                 [&](int step, int, std::uint32_t) { steps.push_back(step); }));
        EXPECT_EQ(steps.size(), c.sha256Rounds > 0 ? 2u : 1u);
    }
    // keys is null for an unencrypted backup, which needs none.
    const ExtractedDatabases found =
        openBackupReader(backup, d, keys ? &*keys : nullptr)->extract(out, sink);

    EXPECT_FALSE(found.messageRecord.empty());
    EXPECT_FALSE(found.addressBookRecord.empty());
    // Both databases arrive with exactly their original bytes, under the names sdb.orb and
    // sab.orb.
    EXPECT_EQ(test::readFile(out / "sdb.orb"), kMessages);
    EXPECT_EQ(test::readFile(out / "sab.orb"), kBook);
    // Each must be readable and writable by its owner only, that is 0600.
    for (const char* name : {"sdb.orb", "sab.orb"})
        EXPECT_EQ(fs::status(out / name).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << name;
    // The backup was only read: its snapshots before and after are equal.
    EXPECT_EQ(test::snapshotFolder(backup), before);
    // Only the two databases appear in the out folder: no decrypted manifest, no leftovers.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
    // The streamed log.front() is evaluated only when the expectation fails, that is only when log
    // has an entry.
    EXPECT_TRUE(log.empty()) << log.front();
}

// Unencrypted cases leave the password as {}. The encrypted mbdb and sha1_only cases set 0 rounds,
// and the last case also keeps its manifest plain. The password with bytes outside ASCII and a
// space keeps the default of 5 rounds.
INSTANTIATE_TEST_SUITE_P(
    EveryLayout, BackupLayoutsTest,
    testing::Values(
        LayoutCase{"records", test::writeRecordsBackup, BackupLayout::Records, {}},
        LayoutCase{"mdinfo", test::writeMdinfoBackup, BackupLayout::MdinfoMddata, {}},
        LayoutCase{"mbdb", test::writeMbdbBackup, BackupLayout::Mbdb, {}},
        LayoutCase{"manifestdb", test::writeManifestDbBackup, BackupLayout::ManifestDb, {}},
        LayoutCase{"mbdb_encrypted", test::writeMbdbBackup, BackupLayout::Mbdb, "secret", 0},
        LayoutCase{"manifestdb_encrypted", test::writeManifestDbBackup, BackupLayout::ManifestDb,
                   "p\xC3\xA4ss w0rd"},
        LayoutCase{"manifestdb_encrypted_sha1_only", test::writeManifestDbBackup,
                   BackupLayout::ManifestDb, "secret", 0},
        LayoutCase{"manifestdb_encrypted_plain_manifest", test::writeManifestDbBackup,
                   BackupLayout::ManifestDb, "secret", 0, true}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(EncryptedBackupTest, AWrongPasswordIsToldApartAndTheRightOneStillOpensIt) {
    test::TempDir dir;
    BackupOptions options;
    options.password = "right";
    test::writeManifestDbBackup(dir.path() / "b", test::deviceFilesWith(kMessages, kBook), options);
    const BackupDescription d = describeBackup(dir.path() / "b");
    ASSERT_TRUE(d.encrypted);
    // Without an unlocked key bag the reader refuses; nothing is written.
    EXPECT_THROW((void)openBackupReader(dir.path() / "b", d), Error);

    // The bag can be read without a password; only unlocking tests the password.
    KeyBag keys = readBackupKeyBag(dir.path() / "b");
    // A wrong password leaves the bag locked, and so does an empty one.
    EXPECT_FALSE(keys.unlock("wrong"));
    EXPECT_FALSE(keys.unlock(""));
    EXPECT_FALSE(keys.unlocked());
    // A locked bag is refused just as a missing one is.
    EXPECT_THROW((void)openBackupReader(dir.path() / "b", d, &keys), Error);
    EXPECT_TRUE(keys.unlock("right"));
    // After a successful unlock, the same bag opens the reader.
    EXPECT_NO_THROW((void)openBackupReader(dir.path() / "b", d, &keys));

    // The same through the one call a backup run makes.
    fs::create_directories(dir.path() / "out");
    // The single call reports a wrong password with WrongPasswordError, and a missing password
    // with a plain Error.
    EXPECT_THROW(extractBackup(dir.path() / "b", dir.path() / "out", "wrong", {}),
                 WrongPasswordError);
    EXPECT_THROW(extractBackup(dir.path() / "b", dir.path() / "out", std::nullopt, {}), Error);
    // Neither failure writes anything.
    EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
    // The record id is the SHA-1 hex of the domain, a dash and the path.
    EXPECT_EQ(extractBackup(dir.path() / "b", dir.path() / "out", "right", {}).messageRecord,
              sha1Hex("HomeDomain-Library/SMS/sms.db"));
    EXPECT_EQ(test::readFile(dir.path() / "out" / "sdb.orb"), kMessages);
}

TEST(BackupDescriptionTest, AFolderWithoutABackupIsAnErrorThatSaysWhatWasLookedFor) {
    test::TempDir dir;
    test::writeText(dir.path() / "notes.txt", "no backup here");
    try {
        (void)describeBackup(dir.path());
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("No iPhone backup"), std::string::npos);
    }
    // A folder that does not exist is an error as well.
    EXPECT_THROW((void)describeBackup(dir.path() / "missing"), Error);
}

TEST(ManifestDbTest, AFileIdThatIsNotHexadecimalNeverBecomesAPath) {
    test::TempDir dir;
    const fs::path backup = dir.path() / "b", out = dir.path() / "out";
    fs::create_directories(out);
    test::writeManifestDbBackup(backup, test::deviceFilesWith(kMessages, kBook));
    // A manifest pointing outside its folder, as a crafted backup could.
    test::writeText(dir.path() / "secret", "not for the reader");
    // Points the message database's record at a path outside the backup.
    test::execSql((backup / "Manifest.db").string(),
                  "UPDATE Files SET fileID = '../../secret' WHERE relativePath = "
                  "'Library/SMS/sms.db' AND domain = 'HomeDomain'");
    std::vector<std::string> log;
    const ExtractedDatabases found =
        openBackupReader(backup, describeBackup(backup))->extract(out, [&](const std::string& t) {
            log.push_back(t);
        });
    // The message database is skipped, while the address book is still extracted.
    EXPECT_TRUE(found.messageRecord.empty());
    EXPECT_FALSE(found.addressBookRecord.empty());
    EXPECT_FALSE(fs::exists(out / "sdb.orb"));
    // There is exactly one log line, and it names the bad fileID.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("bad fileID"), std::string::npos) << log[0];
}

TEST(EncryptedBackupTest, AnEncryptedFileIsNeverCopiedAsIfItWereTheDatabase) {
    // A damaged Manifest.plist no longer says that the backup is encrypted; the manifest still
    // gives each file its key, and the files are still encrypted.
    const struct {
        const char* name;
        Writer write;
    } layouts[] = {{"mbdb", test::writeMbdbBackup}, {"Manifest.db", test::writeManifestDbBackup}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        test::TempDir dir;
        const fs::path backup = dir.path() / "b", out = dir.path() / "out";
        fs::create_directories(out);
        BackupOptions options;
        options.password = "secret";
        options.plainManifest = true;
        layout.write(backup, test::deviceFilesWith(kMessages, kBook), options);
        test::writeText(backup / "Manifest.plist", "damaged");
        // With Manifest.plist damaged, describeBackup reports the backup as unencrypted.
        ASSERT_FALSE(describeBackup(backup).encrypted);

        std::vector<std::string> log;
        // Without a password, both files are still refused.
        const ExtractedDatabases found = extractBackup(
            backup, out, std::nullopt, [&](const std::string& t) { log.push_back(t); });
        EXPECT_TRUE(found.messageRecord.empty());
        EXPECT_TRUE(found.addressBookRecord.empty());
        EXPECT_TRUE(fs::is_empty(out));
        // There is one log line for each refused database, and the first mentions encryption.
        ASSERT_EQ(log.size(), 2u);
        EXPECT_NE(log[0].find("encrypted"), std::string::npos) << log[0];
    }
}

TEST(EncryptedBackupTest, ADecryptedBackupIsReadAndAFileStillEncryptedInItIsRefused) {
    // Another tool decrypted the files in place and left the manifest's records (each with its
    // key) as they were, without Manifest.plist. A database begins with the SQLite header.
    const std::string plainMessages = std::string("SQLite format 3\0", 16) + "messages";
    const struct {
        const char* name;
        Writer write;
        // Where each layout keeps a record's file: directly under the backup for mbdb, and under a
        // folder named by the id's first two characters for Manifest.db.
        std::function<fs::path(const fs::path&, const std::string&)> place;
    } layouts[] = {
        {"mbdb", test::writeMbdbBackup,
         [](const fs::path& b, const std::string& id) { return b / id; }},
        {"Manifest.db", test::writeManifestDbBackup,
         [](const fs::path& b, const std::string& id) { return b / id.substr(0, 2) / id; }},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        test::TempDir dir;
        const fs::path backup = dir.path() / "b";
        BackupOptions options;
        options.password = "secret";
        options.plainManifest = true;
        layout.write(backup, test::deviceFilesWith(kMessages, kBook), options);
        // With Manifest.plist removed, the backup reads as unencrypted.
        fs::remove(backup / "Manifest.plist");
        ASSERT_FALSE(describeBackup(backup).encrypted);
        const fs::path messageFile = layout.place(backup, sha1Hex("HomeDomain-Library/SMS/sms.db"));
        // Kept so that the encrypted bytes can be put back for the second extraction.
        const std::string encryptedMessages = test::readFile(messageFile);
        // The new bytes start with the 16-byte SQLite header, its NUL included, which marks them
        // as a plain database.
        test::writeText(messageFile, plainMessages);

        // The plain message database is read as it is; the address book, still encrypted under
        // the same kind of record, stays refused and says why.
        fs::create_directories(dir.path() / "out");
        std::vector<std::string> log;
        ExtractedDatabases found = extractBackup(backup, dir.path() / "out", std::nullopt,
                                                 [&](const std::string& t) { log.push_back(t); });
        EXPECT_EQ(found.messageRecord, sha1Hex("HomeDomain-Library/SMS/sms.db"));
        // The plain file is copied as it is and is not flagged as encrypted.
        EXPECT_FALSE(found.messageEncrypted);
        EXPECT_EQ(test::readFile(dir.path() / "out" / "sdb.orb"), plainMessages);
        EXPECT_TRUE(found.addressBookRecord.empty());
        EXPECT_FALSE(fs::exists(dir.path() / "out" / "sab.orb"));
        // Only the address book is refused, with one log line naming it.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find("AddressBook.sqlitedb: it is encrypted"), std::string::npos)
            << log[0];

        // A message database that is not plain under its keyed record is refused as encrypted.
        test::writeText(messageFile, encryptedMessages);
        fs::remove_all(dir.path() / "out2");
        // A fresh, empty output folder for the second extraction.
        fs::create_directories(dir.path() / "out2");
        log.clear();
        found = extractBackup(backup, dir.path() / "out2", std::nullopt,
                              [&](const std::string& t) { log.push_back(t); });
        EXPECT_TRUE(found.messageRecord.empty());
        EXPECT_TRUE(found.messageEncrypted);
        EXPECT_TRUE(fs::is_empty(dir.path() / "out2"));
        // There are now two log lines, the first one for sms.db.
        ASSERT_EQ(log.size(), 2u);
        EXPECT_NE(log[0].find("sms.db: it is encrypted"), std::string::npos) << log[0];
    }
}

TEST(ManifestDbTest, AMissingDataFileIsLoggedAndTheOtherDatabaseStillRead) {
    test::TempDir dir;
    const fs::path backup = dir.path() / "b", out = dir.path() / "out";
    fs::create_directories(out);
    test::writeMbdbBackup(backup, test::deviceFilesWith(kMessages, kBook));
    // In the mbdb layout a record's file sits directly under the backup, named by the SHA-1 hex of
    // its domain and path.
    fs::remove(backup / sha1Hex("HomeDomain-Library/AddressBook/AddressBook.sqlitedb"));
    std::vector<std::string> log;
    const ExtractedDatabases found =
        openBackupReader(backup, describeBackup(backup))->extract(out, [&](const std::string& t) {
            log.push_back(t);
        });
    // Losing one data file costs only that database, with one log line naming it.
    EXPECT_FALSE(found.messageRecord.empty());
    EXPECT_TRUE(found.addressBookRecord.empty());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("AddressBook.sqlitedb"), std::string::npos);
}

TEST(MbdbTest, ReadsRecordsAndRefusesCutOrForeignInput) {
    const std::string mbdb = test::buildMbdb(test::deviceFilesWith("abc", "de"));
    const std::vector<MbdbRecord> records = parseMbdb(asBytes(mbdb));
    // The built manifest has four records. The third is sms.db, whose size 3 is the length of
    // "abc".
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[2].domain, "HomeDomain");
    EXPECT_EQ(records[2].path, "Library/SMS/sms.db");
    EXPECT_EQ(records[2].size, 3u);
    EXPECT_TRUE(records[2].linkTarget.empty());  // 0xFFFF
    EXPECT_TRUE(records[2].isRegularFile());
    ASSERT_EQ(records[2].properties.size(), 1u);
    EXPECT_EQ(records[2].properties[0].second, "value");

    // Cuts 1, 8, 15 and so on bytes off the end. Each shortened manifest must either throw Error
    // or give fewer than four records.
    for (std::size_t cut = 1; cut < mbdb.size(); cut += 7) {
        std::string_view part(mbdb.data(), mbdb.size() - cut);
        // A cut that falls between records is a shorter, valid manifest.
        try {
            EXPECT_LT(parseMbdb(asBytes(part)).size(), 4u);
        } catch (const Error&) {
        }
    }
    // These two inputs must throw, while the six bytes below parse to an empty list.
    EXPECT_THROW((void)parseMbdb(asBytes("mbdb\x04\x00")), Error);
    EXPECT_THROW((void)parseMbdb(asBytes(std::string_view("mbdb\x05\x00\x00\x09"
                                                          "abc",
                                                          11))),
                 Error);
    EXPECT_TRUE(parseMbdb(asBytes(std::string_view("mbdb\x05\x00", 6))).empty());
}

TEST(KeyBagTest, BadBagsAreErrors) {
    const std::string good = test::buildKeyBag("pw", 2, 2);
    // The well-formed bag parses with four class keys.
    EXPECT_EQ(KeyBag::parse(asBytes(good)).classKeys().size(), 4u);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut inside an item", good.substr(0, good.size() - 3)},
        {"cut inside a tag", good.substr(0, good.size() - 41 - 5)},
        {"a length past the end", std::string("SALT\xFF\xFF\xFF\xF0", 8) + "abc"},
        {"no salt", std::string("ITER\0\0\0\4\0\0\0\1", 12)},
        {"rounds not 4 bytes", std::string("SALT\0\0\0\1sITER\0\0\0\2\0\1", 19)},
        {"a class key without its key",
         std::string("SALT\0\0\0\1sITER\0\0\0\4\0\0\0\1UUID\0\0\0\0UUID\0\0\0\0", 37)},
        // Such bags would only ever be taken for a wrong password, asked for again and again.
        {"no class key at all", std::string("SALT\0\0\0\1sITER\0\0\0\4\0\0\0\1", 21)},
        {"no class key locked by the password",
         std::string("SALT\0\0\0\1sITER\0\0\0\4\0\0\0\1UUID\0\0\0\0UUID\0\0\0\0"
                     "WRAP\0\0\0\4\0\0\0\1WPKY\0\0\0\x28",
                     57) +
             std::string(40, 'w')},
        {"a wrapped key of no wrapped key's length",
         std::string("SALT\0\0\0\1sITER\0\0\0\4\0\0\0\1UUID\0\0\0\0UUID\0\0\0\0"
                     "WRAP\0\0\0\4\0\0\0\2WPKY\0\0\0\x27",
                     57) +
             std::string(39, 'w')},
    };
    // Every malformed bag must throw from parse, and c.what names the failing case.
    for (const auto& c : cases)
        EXPECT_THROW((void)KeyBag::parse(asBytes(c.bytes)), Error) << c.what;
}

TEST(KeyBagTest, ADamagedClassKeyIsNoWrongPassword) {
    // The last item is class key 4's wrapped key; its last byte is changed.
    std::string bag = test::buildKeyBag("pw", 2, 2);
    // Flips the low bit of the bag's last byte.
    bag.back() = char(bag.back() ^ 1);
    KeyBag keys = KeyBag::parse(asBytes(bag));
    // Parsing still succeeded, and a wrong password still fails.
    EXPECT_FALSE(keys.unlock("wrong"));
    // The right password still unlocks, so the damage is not mistaken for a wrong password.
    ASSERT_TRUE(keys.unlock("pw"));
    // The other classes keep their keys; the damaged one has none, and says so.
    const std::string wrapped(40, 'w');
    // Returns the error text from unwrapping a 40-byte dummy for the class. If the call does not
    // throw, it returns an empty string, which makes the checks below fail.
    auto whyNot = [&](std::uint32_t protectionClass) {
        try {
            (void)keys.unwrapFileKey(protectionClass, wrapped);
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // Class 1 has its key, so the dummy merely fails to unwrap; class 4's key is reported as
    // damaged.
    EXPECT_NE(whyNot(1).find("does not unwrap"), std::string::npos) << whyNot(1);
    EXPECT_NE(whyNot(4).find("damaged"), std::string::npos) << whyNot(4);
}

TEST(FileDecryptionTest, CutsToTheRecordedSizeOrRemovesThePadding) {
    const std::string key(32, 'k');
    const std::string plain = "seventeen bytes!!";
    const std::string encrypted = aesCbcEncrypt(key, plain);
    // 17 bytes of text fill two 16-byte AES blocks, which is 32 bytes with the padding.
    ASSERT_EQ(encrypted.size(), 32u);
    // Without a recorded size, the padding is removed instead.
    EXPECT_EQ(decryptFileBytes(key, asBytes(encrypted), std::nullopt), plain);
    EXPECT_EQ(decryptFileBytes(key, asBytes(encrypted), 17), plain);
    // A recorded size shorter than the text cuts it: 5 gives "seven".
    EXPECT_EQ(decryptFileBytes(key, asBytes(encrypted), 5), "seven");
    // A recorded size past the 32 decrypted bytes is an error.
    EXPECT_THROW((void)decryptFileBytes(key, asBytes(encrypted), 33), Error);
    // Input that is not a whole number of 16-byte blocks is an error.
    EXPECT_THROW((void)decryptFileBytes(key, asBytes(encrypted.substr(0, 31)), {}), Error);
    // Another key gives no valid padding.
    EXPECT_THROW((void)decryptFileBytes(std::string(32, 'x'), asBytes(encrypted), {}), Error);
}

}  // namespace
}  // namespace quill
