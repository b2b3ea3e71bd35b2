// Runs the real quillsms-cli text, list and export on databases and backup folders built here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/RunCli.h"
#include "tests/support/BackupBuilder.h"
#include "tests/support/BplistBuilder.h"
#include "tests/support/MessageSchemas.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempDir.h"
#include "tests/support/TypedStreamBuilder.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++n;
    return n;
}

class CliMessagesTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedTimeZone zone{test::kBerlinRules};
    std::string sms = dir / "sms.db", book = dir / "AddressBook.sqlitedb", out = dir / "out.txt";
    fs::path tmp = dir.path() / "tmp";

    void SetUp() override {
        // The program's temporary folders go here, where the test can see them.
        fs::create_directory(tmp);
        setenv("TMPDIR", tmp.c_str(), 1);
        test::createAddressBook(book, {{1, "Ann", "Lee", {"+1 (555) 201-1234"}},
                                       {2, "Sam", "Ode", {"555 777 0001"}},
                                       {3, "Sam", "Ode", {"555 888 0002"}}});
        test::createMessageDatabase(sms, {{"5552011234", 1236431100, "winter", 2},
                                          {"+15557770001", 1752400000, "summer", 3},
                                          {"5558880002", 1752400060, "other Sam", 2},
                                          {"5552011234", 1752400120, "two\r\nlines", 3}});
    }
    void TearDown() override { unsetenv("TMPDIR"); }
};

TEST_F(CliMessagesTest, TextAndListReadTheDatabasesAsTheyAre) {
    const std::string smsBefore = test::readFile(sms), bookBefore = test::readFile(book);

    auto list = test::runCli({"list", sms, book});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out,
              "Ann Lee\t2\tJul 13, 2025 11:48\n"
              "Sam Ode\t1\tJul 13, 2025 11:46\n"
              "Sam Ode\t1\tJul 13, 2025 11:47\n");

    auto all = test::runCli({"text", sms, book, out});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.out, out + ": 3 conversations, 4 messages\n");
    const std::string text = test::readFile(out);
    EXPECT_EQ(count(text, "\r\n"), 3 * 4 + 2 * 4 + 1);  // one text holds a line break
    EXPECT_TRUE(contains(text, "From Ann Lee at Mar 7, 2009 14:05 :\r\n  winter\r\n"));
    EXPECT_TRUE(contains(text, "Send To Ann Lee at Jul 13, 2025 11:48 :\r\n  two\r\nlines\r\n"));

    // Of two conversations of the same name the first is written.
    auto one = test::runCli({"text", "--conversation", "Sam Ode", sms, book, out});
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(test::readFile(out),
              " \r\n" + std::string(92, '*') + "\r\n*" + std::string(31, ' ') + "Sam Ode\r\n" +
                  std::string(92, '*') +
                  "\r\nSend To Sam Ode at Jul 13, 2025 11:46 :\r\n  summer\r\n");

    EXPECT_EQ(test::readFile(sms), smsBefore);
    EXPECT_EQ(test::readFile(book), bookBefore);
}

// A database of the newer tables, as iOS 11 and later write it, read in place and left as it is.
TEST_F(CliMessagesTest, TextAndListReadTheNewerTables) {
    const std::string modern = dir / "modern.db";
    {
        test::ModernMessageDatabase db(modern);
        const auto ann = db.AddHandle("+15552011234"), sam = db.AddHandle("+15557770001");
        const auto annChat = db.AddChat("+15552011234", "", {ann});
        const auto group = db.AddChat("chat42", "", {ann, sam});
        const auto at = test::ModernMessageDatabase::Nanoseconds;
        db.AddMessage({.body = test::typedStreamBody("body only"),
                       .handle = ann,
                       .chat = annChat,
                       .date = at(1752400000)});
        db.AddMessage({.text = "Liked \u201cbody only\u201d",
                       .handle = ann,
                       .chat = annChat,
                       .date = at(1752400001),
                       .associatedType = 2001});
        db.AddMessage({.text = "to both", .chat = group, .fromMe = true, .date = at(1752400060)});
        db.AddMessage({.text = "from Sam", .handle = sam, .chat = group, .date = at(1752400120)});
        // Two bodies that cannot be decoded, and a sender whose handle is gone.
        for (const auto date : {at(1752400180), at(1752400240)})
            db.AddMessage({.body = "damaged", .handle = ann, .chat = annChat, .date = date});
        db.AddMessage({.text = "who?", .handle = 99, .date = at(1752400300)});
    }
    const std::string before = test::readFile(modern);

    auto list = test::runCli({"list", modern, book});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out,
              "Ann Lee\t3\tJul 13, 2025 11:50\n"
              "Ann Lee, Sam Ode\t2\tJul 13, 2025 11:48\n"
              "Unknown\t1\tJul 13, 2025 11:51\n");

    auto text = test::runCli({"text", modern, book, out});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out, out + ": 3 conversations, 6 messages\n");
    EXPECT_EQ(count(text.err, "warning"), 1u) << text.err;
    EXPECT_TRUE(contains(text.err, "2 messages could not be decoded")) << text.err;
    const std::string written = test::readFile(out);
    EXPECT_TRUE(contains(written, "From Ann Lee at Jul 13, 2025 11:46 :\r\n  body only\r\n"));
    EXPECT_TRUE(contains(written,
                         "From Ann Lee at Jul 13, 2025 11:49 :\r\n  [Unreadable message]\r\n"
                         "From Ann Lee at Jul 13, 2025 11:50 :\r\n  [Unreadable message]\r\n"));
    EXPECT_TRUE(contains(written, "From Unknown at Jul 13, 2025 11:51 :\r\n  who?\r\n"));
    EXPECT_TRUE(contains(written,
                         "Send To Ann Lee, Sam Ode at Jul 13, 2025 11:47 :\r\n  to both\r\n"
                         "From Sam Ode at Jul 13, 2025 11:48 :\r\n  from Sam\r\n"));
    EXPECT_FALSE(contains(written, "Liked"));
    EXPECT_EQ(test::readFile(modern), before);
}

// A backup of a phone of today, encrypted, whose message database has the newer tables: export
// reads it whole, group chat and archived bodies included.
TEST_F(CliMessagesTest, ExportReadsTheNewerTablesOutOfAnEncryptedBackup) {
    const std::string modern = dir / "modern.db";
    {
        test::ModernMessageDatabase db(modern);
        const auto ann = db.AddHandle("+15552011234"), sam = db.AddHandle("+15557770001");
        const auto group = db.AddChat("chat42", "Book club", {ann, sam});
        const auto at = test::ModernMessageDatabase::Nanoseconds;
        db.AddMessage({.body = test::typedStreamBody("chapter 3?"),
                       .handle = ann,
                       .chat = group,
                       .date = at(1752400000)});
        db.AddMessage({.text = "done", .chat = group, .fromMe = true, .date = at(1752400060)});
    }
    test::BackupOptions options;
    options.iosVersion = "17.5";
    options.password = "right horse";
    const fs::path backup = dir.path() / "backup";
    test::writeManifestDbBackup(
        backup, test::deviceFilesWith(test::readFile(modern), test::readFile(book)), options);

    auto r = test::runCli({"export", backup.string(), out, "--password-stdin"}, "right horse\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test::readFile(out),
              " \r\n" + std::string(92, '*') + "\r\n*" + std::string(31, ' ') + "Book club\r\n" +
                  std::string(92, '*') +
                  "\r\nFrom Ann Lee at Jul 13, 2025 11:46 :\r\n  chapter 3?\r\n"
                  "Send To Book club at Jul 13, 2025 11:47 :\r\n  done\r\n");
}

TEST_F(CliMessagesTest, AMissingAddressBookMeansNoContactsAndIsNotCreated) {
    const std::string missing = dir / "none.sqlitedb";
    auto r = test::runCli({"list", sms, missing});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "warning: No address book at " + missing)) << r.err;
    EXPECT_TRUE(r.out.starts_with("5552011234\t2\t")) << r.out;
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(CliMessagesTest, BadInputIsAClearErrorAndWritesNothing) {
    const std::string notADatabase = dir / "notes.txt", noMessages = dir / "other.db",
                      missing = dir / "missing.db";
    test::writeFile(notADatabase, std::vector<std::uint8_t>(5000, 'x'));
    test::execSql(noMessages, "CREATE TABLE other (a INTEGER);");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } cases[] = {
        {{"text", notADatabase, book, out}, 1, "file is not a database"},
        {{"text", noMessages, book, out}, 1, "no such table: message"},
        {{"text", missing, book, out}, 1, "No message database at " + missing},
        {{"list", missing, book}, 1, "No message database at " + missing},
        {{"text", sms, book, out, "--conversation", "Nobody"},
         1,
         "No conversation is named \"Nobody\""},
        {{"text", sms, book, book}, 1, "is one of the input files"},
        {{"text", sms, book}, 2, "Usage: quillsms-cli text"},
        {{"text", sms, book, out, "--conversation"}, 2, "--conversation needs a name"},
        {{"export", (dir.path() / "nothing").string(), out}, 1, "Not a folder"},
    };
    for (const Case& c : cases) {
        auto r = test::runCli(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[1] << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.message;
    }
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(test::readFile(book).substr(0, 15), "SQLite format 3");
}

TEST_F(CliMessagesTest, ExportReadsABackupFolderThroughAPrivateFolderItRemoves) {
    const fs::path backup = dir.path() / "backup";
    fs::create_directory(backup);
    auto put = [&](const std::string& name, const std::string& devicePath,
                   const std::string& file) {
        test::writeFile((backup / name).string(),
                        test::buildBackupRecord(devicePath, test::readFile(file)).bytes);
    };
    put("a.mdbackup", "Library/SMS/sms.db", sms);
    put("b.mdbackup", "Library/AddressBook/AddressBook.sqlitedb", book);

    auto r = test::runCli({"export", backup.string(), out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, out + ": 3 conversations, 4 messages\n");
    EXPECT_TRUE(contains(test::readFile(out), "*                               Ann Lee\r\n"));
    EXPECT_TRUE(fs::is_empty(tmp));

    // Without a message database: an error, and the private folder is gone all the same.
    fs::remove(backup / "a.mdbackup");
    fs::remove(out);
    auto failed = test::runCli({"export", backup.string(), out});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(contains(failed.err, "No message database (sms.db) found")) << failed.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
}  // namespace quill
