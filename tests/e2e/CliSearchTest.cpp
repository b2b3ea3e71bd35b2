// Runs the real quillsms-cli search on a message database of the newer tables built here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/RunCli.h"
#include "tests/support/FolderSnapshot.h"
#include "tests/support/MessageSchemas.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

using test::ModernMessageDatabase;

constexpr std::int64_t kStart = 1752399960;  // 2025-07-13 09:46 UTC: 11:46 in Berlin

class CliSearchTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedTimeZone zone{test::kBerlinRules};
    std::string sms = dir / "sms.db", book = dir / "AddressBook.sqlitedb";

    void SetUp() override {
        test::createAddressBook(book, {{1, "Ann", "Lee", {"+1 (555) 201-1234"}},
                                       {2, "Bo", "Chan", {"+1 555 300 7788"}}});
        ModernMessageDatabase db(sms);
        const auto ann = db.AddHandle("+15552011234"), bo = db.AddHandle("+15553007788");
        const auto annChat = db.AddChat("+15552011234", "", {ann});
        const auto boChat = db.AddChat("+15553007788", "", {bo});
        const auto family = db.AddChat("chat42", "Family", {ann, bo});
        auto at = [](int minute) { return ModernMessageDatabase::Seconds(kStart + 60 * minute); };
        db.AddMessage({.text = "Café at 9?", .handle = ann, .chat = annChat, .date = at(0)});
        db.AddMessage(
            {.text = "ok\tsee you\r\nthere", .chat = annChat, .fromMe = true, .date = at(1)});
        db.AddMessage({.text = "cafe for everyone", .handle = bo, .chat = family, .date = at(2)});
        db.AddMessage({.text = "no coffee", .handle = bo, .chat = boChat, .date = at(3)});
        db.AddMessage({.text = "Loved \u201cCaf\u00e9 at 9?\u201d",
                       .handle = ann,
                       .chat = annChat,
                       .date = at(4),
                       .associatedType = 2000});
    }
};

TEST_F(CliSearchTest, PrintsEachMatchNewestFirstWithNameDateAndEscapedText) {
    const auto before = test::snapshotFolder(dir.path());
    struct Case {
        std::vector<std::string> args;  // behind "search sms book"
        int exitCode;
        std::string out;
    };
    const std::vector<Case> cases = {
        // Accents and case ignored; the group's message names its sender; the reaction that
        // quotes the text is not found.
        {{"CAFE"},
         0,
         "Family\tJul 13, 2025 11:48\tBo Chan: cafe for everyone\n"
         "Ann Lee\tJul 13, 2025 11:46\tCafé at 9?\n"},
        // Across the line break; tab and line breaks escaped as list escapes them.
        {{"you there"}, 0, "Ann Lee\tJul 13, 2025 11:47\tok\\tsee you\\r\\nthere\n"},
        // A conversation whose name matches comes first, as its last message.
        {{"e"},
         0,
         "Ann Lee\tJul 13, 2025 11:47\tok\\tsee you\\r\\nthere\n"
         "Bo Chan\tJul 13, 2025 11:49\tno coffee\n"
         "Family\tJul 13, 2025 11:48\tBo Chan: cafe for everyone\n"
         "Ann Lee\tJul 13, 2025 11:47\tok\\tsee you\\r\\nthere\n"
         "Ann Lee\tJul 13, 2025 11:46\tCafé at 9?\n"},
        {{"chan"}, 0, "Bo Chan\tJul 13, 2025 11:49\tno coffee\n"},
        {{"--conversation", "Family", "cafe"},
         0,
         "Family\tJul 13, 2025 11:48\tBo Chan: cafe for everyone\n"},
        {{"cafe", "--conversation", "Bo Chan"}, 1, ""},
        {{"Loved"}, 1, ""},
        {{"%"}, 1, ""},  // a sign, never a wildcard
        {{"-", "--", "--x"}, 2, ""},
        {{}, 2, ""},
        {{"  "}, 2, ""},  // nothing to look for
        {{"cafe", "--limit"}, 2, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"search", sms, book};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = test::runCli(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << testing::PrintToString(c.args) << r.err;
        EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    }
    // The databases are only read, and nothing appears beside them.
    EXPECT_EQ(test::snapshotFolder(dir.path()), before);
}

TEST_F(CliSearchTest, SaysWhatIsWrongWithItsInput) {
    auto r = test::runCli({"search", sms, book, "cafe", "--conversation", "Nobody"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("No conversation is named \"Nobody\""), std::string::npos) << r.err;

    r = test::runCli({"search", dir / "missing.db", book, "cafe"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("No message database at"), std::string::npos) << r.err;

    // Without the address book the conversations are named by their numbers.
    r = test::runCli({"search", sms, dir / "missing.sqlitedb", "9?"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "15552011234\tJul 13, 2025 11:46\tCafé at 9?\n");
    EXPECT_NE(r.err.find("No address book at"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quill
