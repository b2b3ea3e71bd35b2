// Backups made by someone else: property lists nested to overflow a parser, pipes in place of
// files, links out of the folder, key bags asking for endless rounds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/FileIo.h"
#include "link/BackupCrypto.h"
#include "link/BackupReader.h"
#include "link/KeyBag.h"
#include "link/Plist.h"
#include "tests/support/BackupBuilder.h"
#include "tests/support/BplistBuilder.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using test::BackupOptions;
using test::DeviceFile;

const std::string kMessages = std::string("SQLite format 3") + std::string(300, 'm');
const std::string kBook = std::string("SQLite format 3") + std::string(30, 'b');
const std::string kMessagePath = "HomeDomain-Library/SMS/sms.db";

using Writer =
    std::function<void(const fs::path&, const std::vector<DeviceFile>&, const BackupOptions&)>;

struct Layout {
    const char* name;
    Writer write;
    // Where the message database's bytes lie in a backup of this layout.
    std::function<fs::path(const fs::path&)> messageFile;
};

const Layout kLayouts[] = {
    {"records", test::writeRecordsBackup, [](const fs::path& b) { return b / "1.mdbackup"; }},
    {"mdinfo", test::writeMdinfoBackup,
     [](const fs::path& b) { return b / (sha1Hex(kMessagePath) + ".mddata"); }},
    {"mbdb", test::writeMbdbBackup, [](const fs::path& b) { return b / sha1Hex(kMessagePath); }},
    {"Manifest.db", test::writeManifestDbBackup,
     [](const fs::path& b) {
         const std::string id = sha1Hex(kMessagePath);
         return b / id.substr(0, 2) / id;
     }},
};

struct Extraction {
    ExtractedDatabases found;
    std::vector<std::string> log;
};

Extraction extract(const fs::path& backup, const fs::path& out,
                   const std::optional<std::string>& password = {}) {
    Extraction e;
    fs::create_directories(out);
    e.found =
        extractBackup(backup, out, password, [&](const std::string& t) { e.log.push_back(t); });
    return e;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

// ---- nesting ------------------------------------------------------------------------------

TEST(PlistNestingTest, CountsContainersOfBothFormsAndRefusesCyclesAndDeepLists) {
    auto within = [](const std::string& bytes, std::size_t limit) {
        return plistNestingWithin(asBytes(bytes), limit);
    };
    EXPECT_TRUE(within(test::nestedArraysBplist(9), 10));  // 10 arrays deep
    EXPECT_FALSE(within(test::nestedArraysBplist(10), 10));
    EXPECT_TRUE(within(test::nestedArraysXml(10), 10));
    EXPECT_FALSE(within(test::nestedArraysXml(11), 10));

    // Many containers side by side, or empty ones, nest no deeper.
    std::string wide = "<plist><array>";
    for (int i = 0; i < 500; ++i)
        wide += "<dict><key>k</key><array/></dict>";
    EXPECT_TRUE(within(wide + "</array></plist>", 3));
    // Closings hidden in a comment or a CDATA section do not take nesting away.
    const std::string deep = test::nestedArraysXml(20);
    const std::string hidden = "<!-- " + std::string(20 * 8, ' ') + "</array></array> -->";
    EXPECT_FALSE(within("<plist><array><array>" + hidden + deep.substr(deep.find("<array>")), 20));
    EXPECT_FALSE(
        within("<plist><array><![CDATA[</array>]]>" + deep.substr(deep.find("<array>")), 20));

    // What a parser may still take for an element: a name cut by a NUL, or in capitals.
    EXPECT_FALSE(within(std::string("<plist><array\0><ARRAY>", 22), 1));
    EXPECT_FALSE(within("<plist><array attr='/>'><array>", 1));
    // A binary array that holds itself; and one object shared by many: each walked once.
    std::string cycle = test::nestedArraysBplist(3);
    cycle[8 + 2 * 2 + 1] = 0;  // the third array now refers to the first
    EXPECT_FALSE(within(cycle, 100));
    // Not a property list at all: the parser refuses those.
    EXPECT_TRUE(within("bplist00", 1));
    EXPECT_TRUE(within(std::string(64, '\xff'), 1));
}

TEST(PlistNestingTest, TheParserIsNeverHandedADeepList) {
    for (const std::string& bytes :
         {test::nestedArraysBplist(100000), test::nestedArraysXml(100000)}) {
        try {
            const Plist plist{asBytes(bytes)};
            FAIL() << "a list 100,000 deep was parsed";
        } catch (const PlistNestingError& e) {
            EXPECT_NE(std::string(e.what()).find("nests deeper"), std::string::npos);
        }
    }
    // Real lists are read as before.
    const Plist record{asBytes(test::nestedArraysBplist(50))};
    EXPECT_TRUE(record);
}

TEST(HostileBackupTest, ADeepPropertyListAnywhereInABackupIsRefusedWithAMessage) {
    const std::string deep = test::nestedArraysBplist(100000);
    const auto deepRecord = test::buildRecord({test::RecordField::data("Metadata", deep)});
    const std::string deepMetadata(deepRecord.bytes.begin(), deepRecord.bytes.end());
    const struct Case {
        const char* what;
        Writer write;
        std::function<void(const fs::path&)> spoil;
        bool refused;  // the whole backup; otherwise only the message database is missing
    } cases[] = {
        {"Info.plist", test::writeManifestDbBackup,
         [](const fs::path& b) {
             test::writeText(b / "Info.plist", test::nestedArraysXml(100000));
         },
         true},
        {"Manifest.plist", test::writeMbdbBackup,
         [&](const fs::path& b) { test::writeText(b / "Manifest.plist", deep); }, true},
        {".mdinfo", test::writeMdinfoBackup,
         [&](const fs::path& b) { test::writeText(b / (sha1Hex(kMessagePath) + ".mdinfo"), deep); },
         false},
        {".mdinfo Metadata", test::writeMdinfoBackup,
         [&](const fs::path& b) {
             test::writeText(b / (sha1Hex(kMessagePath) + ".mdinfo"), deepMetadata);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path backup = dir.path() / "b";
        c.write(backup, test::deviceFilesWith(kMessages, kBook), {});
        c.spoil(backup);
        if (c.refused) {
            EXPECT_THROW((void)describeBackup(backup), PlistNestingError);
            continue;
        }
        const Extraction e = extract(backup, dir.path() / "out");
        EXPECT_TRUE(e.found.messageRecord.empty());
        EXPECT_FALSE(e.found.addressBookRecord.empty());
        EXPECT_NE(joined(e.log).find("nests deeper"), std::string::npos) << joined(e.log);
    }
}

TEST(HostileBackupTest, ADeepFileRecordInAnEncryptedManifestIsRefused) {
    test::TempDir dir;
    const fs::path backup = dir.path() / "b";
    BackupOptions options;
    options.password = "pw";
    options.plainManifest = true;
    test::writeManifestDbBackup(backup, test::deviceFilesWith(kMessages, kBook), options);
    std::string hex;
    for (unsigned char c : test::nestedArraysBplist(100000)) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    test::execSql(
        (backup / "Manifest.db").string(),
        "UPDATE Files SET file = X'" + hex + "' WHERE relativePath = 'Library/SMS/sms.db'");
    const Extraction e = extract(backup, dir.path() / "out", "pw");
    EXPECT_TRUE(e.found.messageRecord.empty());
    EXPECT_FALSE(e.found.addressBookRecord.empty());
    EXPECT_NE(joined(e.log).find("nests deeper"), std::string::npos) << joined(e.log);
}

// ---- pipes and links ----------------------------------------------------------------------

TEST(HostileBackupTest, APipeInPlaceOfTheMessageDatabaseIsNotAFileAndNothingWaits) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        test::TempDir dir;
        const fs::path backup = dir.path() / "b";
        layout.write(backup, test::deviceFilesWith(kMessages, kBook), {});
        const fs::path data = layout.messageFile(backup);
        fs::remove(data);
        ASSERT_EQ(::mkfifo(data.c_str(), 0600), 0);

        auto reading = std::async(std::launch::async, [&] { return extract(backup, dir / "out"); });
        if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Let the blocked open go on, so that the test ends.
            const int writer = ::open(data.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            FAIL() << "reading the backup waits on the pipe";
        }
        const Extraction e = reading.get();
        EXPECT_TRUE(e.found.messageRecord.empty());
        EXPECT_FALSE(e.found.addressBookRecord.empty());
        if (std::string(layout.name) != "records") {  // a record that is no file is not listed
            EXPECT_NE(joined(e.log).find("not a file"), std::string::npos) << joined(e.log);
        }
    }
}

TEST(HostileBackupTest, ALinkOutOfTheBackupIsNotFollowedAndOneInsideIs) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        test::TempDir dir;
        const fs::path backup = dir.path() / "b";
        layout.write(backup, test::deviceFilesWith(kMessages, kBook), {});
        const fs::path data = layout.messageFile(backup);
        // A file beside the backup that would pass for the database (a stand-in for a key).
        const fs::path secret = dir.path() / "secret";
        fs::copy_file(data, secret);
        fs::remove(data);
        fs::create_symlink(secret, data);

        Extraction e = extract(backup, dir.path() / "out");
        EXPECT_TRUE(e.found.messageRecord.empty());
        EXPECT_FALSE(fs::exists(dir.path() / "out" / "sdb.orb"));
        EXPECT_NE(joined(e.log).find("leads out of the backup folder"), std::string::npos)
            << joined(e.log);

        // The same through "..": a relative link that climbs out.
        fs::remove(data);
        fs::create_symlink(fs::path("..") / ".." / "secret", data);
        if (data.parent_path() == backup) {
            fs::remove(data);
            fs::create_symlink(fs::path("..") / "secret", data);
        }
        e = extract(backup, dir.path() / "out2");
        EXPECT_TRUE(e.found.messageRecord.empty());

        // A link that stays inside the folder is the backup's own business.
        fs::remove(data);
        fs::rename(secret, backup / "moved");
        fs::create_symlink(backup / "moved", data);
        e = extract(backup, dir.path() / "out3");
        EXPECT_FALSE(e.found.messageRecord.empty()) << joined(e.log);
    }
}

// ---- key derivation -------------------------------------------------------------------------

std::string keyBagAsking(std::uint32_t sha256Rounds, std::uint32_t sha1Rounds) {
    std::string bag = test::buildKeyBag("pw", 2, 2);
    auto put = [&](const char* tag, std::uint32_t rounds) {
        const std::size_t at = bag.find(std::string(tag) + std::string("\0\0\0\4", 4));
        EXPECT_NE(at, std::string::npos) << tag;
        for (int i = 0; i < 4; ++i)
            bag[at + 8 + std::size_t(i)] = char(rounds >> (24 - 8 * i));
    };
    put("DPIC", sha256Rounds);
    put("ITER", sha1Rounds);
    return bag;
}

TEST(KeyDerivationTest, ImpossibleRoundCountsAreDamageRefusedAtOnce) {
    EXPECT_NO_THROW((void)KeyBag::parse(asBytes(keyBagAsking(10'000'000, 10'000))));
    EXPECT_NO_THROW((void)KeyBag::parse(asBytes(keyBagAsking(100'000'000, 100'000'000))));
    for (const auto& [dpic, iter] : {std::pair<std::uint32_t, std::uint32_t>{2147483647, 10000},
                                     {10'000'000, 100'000'001},
                                     {4294967295u, 4294967295u}}) {
        try {
            (void)KeyBag::parse(asBytes(keyBagAsking(dpic, iter)));
            ADD_FAILURE() << dpic << " " << iter;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
        }
    }
}

TEST(KeyDerivationTest, GivesLibcryptosPbkdf2KeysForEveryLengthAndRoundCount) {
    const struct {
        const EVP_MD* md;
        std::uint32_t rounds;
        std::size_t length;
        const char* password;
    } cases[] = {
        {EVP_sha256(), 1, 32, "pw"},   {EVP_sha256(), 2, 32, ""},
        {EVP_sha256(), 4096, 32, "x"}, {EVP_sha256(), 5000, 64, "pw"},
        {EVP_sha256(), 9000, 7, "pw"}, {EVP_sha1(), 1, 20, "pw"},
        {EVP_sha1(), 4097, 32, "pw"},  {EVP_sha1(), 10000, 41, "p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rounds) + " rounds, " + std::to_string(c.length));
        std::string expected(c.length, '\0');
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(c.password, int(std::strlen(c.password)),
                                    reinterpret_cast<const unsigned char*>("salty"), 5,
                                    int(c.rounds), c.md, int(c.length),
                                    reinterpret_cast<unsigned char*>(expected.data())),
                  1);
        const std::string got = c.md == EVP_sha1()
                                    ? pbkdf2Sha1(c.password, "salty", c.rounds, c.length)
                                    : pbkdf2Sha256(c.password, "salty", c.rounds, c.length);
        EXPECT_EQ(got, expected);
    }
}

TEST(KeyDerivationTest, ACancelledDerivationStopsWithinABlockOfRounds) {
    // A bag at the bound: a minute of rounds unless stopped.
    KeyBag bag = KeyBag::parse(asBytes(keyBagAsking(100'000'000, 10)));
    std::atomic<bool> cancel{false};
    auto unlocking = std::async(std::launch::async, [&] { return bag.unlock("pw", {}, &cancel); });
    std::this_thread::yield();
    cancel = true;
    ASSERT_EQ(unlocking.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_THROW(unlocking.get(), DerivationCancelled);
    EXPECT_FALSE(bag.unlocked());
}

// ---- decrypted working copies ----------------------------------------------------------------

TEST(DecryptedCopiesTest, OnlyTheNotedCopiesGoAndFilesThatReplacedThemStay) {
    test::TempDir dir;
    const fs::path work = dir.path();
    test::writeText(work / "sdb.orb", "decrypted messages");
    test::writeText(work / "sab.orb", "decrypted contacts");
    test::writeText(work / "sdbz.orb", "not ours");
    markDecryptedCopies(work);
    EXPECT_EQ(removeDecryptedCopies(work), "");
    EXPECT_FALSE(fs::exists(work / "sdb.orb"));
    EXPECT_FALSE(fs::exists(work / "sab.orb"));
    EXPECT_TRUE(fs::exists(work / "sdbz.orb"));

    // A device's read-out renamed fresh files over the noted ones: they stay.
    test::writeText(work / "sdb.orb", "decrypted messages");
    markDecryptedCopies(work);
    writeFileReplacing(work / "sdb.orb", asBytes("a device's read-out"));
    EXPECT_EQ(removeDecryptedCopies(work), "");
    EXPECT_EQ(test::readFile(work / "sdb.orb"), "a device's read-out");
    // Without a mark nothing is removed.
    EXPECT_EQ(removeDecryptedCopies(work), "");
    EXPECT_TRUE(fs::exists(work / "sdb.orb"));
}

}  // namespace
}  // namespace quill
