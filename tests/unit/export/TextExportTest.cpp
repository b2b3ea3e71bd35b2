/*
 * Checks the plain-text export of conversations, first from a MessageStore filled by hand and then
 * streamed straight from a message database and an address book. The fixture adds each
 * conversation by filing a summary in ConversationIndex and its list in MessageLists in one step,
 * so the two stay in the same order. Each test runs the export for one name or for kAllPersonKey,
 * checks the number of blocks it reports, and compares the file byte for byte. The streamed test
 * checks its files against the in-memory export of an index built from the same databases.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "common/Error.h"
#include "export/TextExport.h"
#include "tests/support/BplistBuilder.h"
#include "tests/support/Files.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// The fraction is the time of day: 14/24 of a day is 14:00, and 5/1440 is five minutes, since a
// day has 1440 minutes.
constexpr double kMar7At1405 = 39879.0 + 14.0 / 24 + 5.0 / 1440;  // 2009-03-07 14:05
const std::string kStars(92, '*');

struct Message {
    std::string flags, text;
};

class TextExportTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // dir is declared above this member, so it is constructed before this path is taken from it.
    std::string target = dir / "out.txt";
    MessageStore store;

    // Callers must pass at least one message, because the summary is copied from the first one.
    void add(const std::string& key, const std::string& name,
             const std::vector<Message>& messages) {
        MessageList list;
        for (const Message& m : messages)
            list.push_back({"", store.OwnText(m.text), store.OwnText(m.flags), kMar7At1405});
        TMSGItem summary = list.front();
        summary.Name = name;
        store.ConversationIndex.Add(key, summary);
        // Pushed right after the index entry, so ConversationIndex[i] and MessageLists[i] describe
        // the same conversation.
        store.MessageLists.push_back(std::move(list));
    }
    // The ':' is written after the time in each heading; the return value is the number of
    // conversation blocks.
    std::string exportOf(std::string_view selected, std::size_t expectedBlocks) {
        EXPECT_EQ(WriteTextExport(store, selected, target, ":"), expectedBlocks);
        return test::readFile(target);
    }
};

TEST_F(TextExportTest, BlocksOfFourHeaderLinesAndTwoLinesPerMessage) {
    add("1", "Zoë Ng", {{"2", "Café?"}, {"3", "a\r\nb"}, {"", "last"}});
    add("5551234", "5551234", {{"2", "hi"}});
    // Each block opens with four lines: a single space, the stars, a star with 31 spaces and the
    // name, and the stars again. Each message then adds a heading and its text indented by two
    // spaces.
    const std::string header = " \r\n" + kStars + "\r\n*" + std::string(31, ' ');
    EXPECT_EQ(exportOf(kAllPersonKey, 2),
              header + "Zoë Ng\r\n" + kStars + "\r\n" +
                  "From Zoë Ng at Mar 7, 2009 14:05 :\r\n  Café?\r\n"
                  "Send To Zoë Ng at Mar 7, 2009 14:05 :\r\n  a\r\nb\r\n"
                  "Send To Zoë Ng at Mar 7, 2009 14:05 :\r\n  last\r\n" +
                  header + "5551234\r\n" + kStars + "\r\n" +
                  "From 5551234 at Mar 7, 2009 14:05 :\r\n  hi\r\n");
}

TEST_F(TextExportTest, OnlyFlagsOfExactlyTwoAreReceived) {
    // Only the flag "2" exactly gives From: "20", " 2", "02", "3" and "" all give Send To.
    add("1", "Ann", {{"2", "a"}, {"3", "b"}, {"", "c"}, {"20", "d"}, {" 2", "e"}, {"02", "f"}});
    const std::string text = exportOf("Ann", 1);
    std::vector<std::string> headings;
    // For each heading, takes the words from the start of its line up to the name, e.g. "From" out
    // of "From Ann at ...".
    for (std::size_t at = 0; (at = text.find(" Ann at", at)) != std::string::npos; ++at)
        headings.push_back(text.substr(text.rfind('\n', at) + 1, at - text.rfind('\n', at) - 1));
    EXPECT_EQ(headings, (std::vector<std::string>{"From", "Send To", "Send To", "Send To",
                                                  "Send To", "Send To"}));
}

TEST_F(TextExportTest, TheSelectedPersonIsTheFirstConversationOfThatName) {
    add("1", "Sam Lee", {{"2", "first Sam"}});
    add("2", "Sam Lee", {{"2", "second Sam"}});
    const std::string text = exportOf("Sam Lee", 1);
    EXPECT_NE(text.find("first Sam"), std::string::npos);
    EXPECT_EQ(text.find("second Sam"), std::string::npos);
    // A lowercase name matches nothing: zero blocks and an empty file.
    EXPECT_EQ(exportOf("sam lee", 0), "");  // names compare exactly
}

TEST_F(TextExportTest, AnEmptyIndexGivesAnEmptyFileThatReplacesTheOldOne) {
    test::writeFile(target, {'o', 'l', 'd'});
    // A file of the user's whose name looks like a temporary one is left alone.
    test::writeText(target + ".part", "mine");
    EXPECT_EQ(exportOf(kAllPersonKey, 0), "");
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(test::readFile(target + ".part"), "mine");
    // Only out.txt and out.txt.part remain, so the export leaves no file of its own beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST_F(TextExportTest, ATargetThatCannotBeCreatedIsNamed) {
    add("1", "Ann", {{"2", "a"}});
    const std::string nowhere = dir / "missing/out.txt";
    try {
        WriteTextExport(store, kAllPersonKey, nowhere, ":");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + nowhere);
    }
    // The missing folder is not created either.
    EXPECT_FALSE(fs::exists(nowhere));
}

// The export read straight from the databases: texts of every length against the blocks it
// packs them in (ending anywhere in a block, longer than a block, longer than the slabs blocks
// are cut from), a selected name, and no file where reading failed or the name is not there.
TEST_F(TextExportTest, TheStreamedExportKeepsEveryTextAndWritesOnlyWhatWasAskedFor) {
    const std::string sms = dir / "sms.db", book = dir / "ab.db";
    test::createAddressBook(
        book, {{1, "Sam", "Lee", {"555 201 1234"}}, {2, "Sam", "Lee", {"555 300 7788"}}});
    std::vector<test::SampleMessage> rows;
    std::string expectedSam;
    for (int i = 0; i < 300; ++i) {
        // Lengths that end anywhere in a block, some longer than a block.
        std::string text(std::size_t(i * 37 % 5000), char('a' + i % 26));
        if (i % 3 == 0) text = "short " + std::to_string(i);
        // Rows 100 and 101 become 3 << 20 = 3145728 bytes each.
        if (i == 100 || i == 101) text.assign(std::size_t(3) << 20, char('k' + i % 2));
        // Odd rows go to 5553007788. Even rows go to 5552011234, except multiples of 10, which go
        // to "+49 170 1". That gives three conversations; the first two numbers are those of the
        // two Sam Lee contacts.
        const char* address = i % 2 ? "5553007788" : i % 5 ? "5552011234" : "+49 170 1";
        rows.push_back({address, 1236434700 + i, text, i % 4 ? 2 : 3});
    }
    test::createMessageDatabase(sms, rows);
    auto streamed = [&](std::string_view selected, const std::string& out) {
        return WriteTextExportFromDatabase(sms, fs::path(book), selected, out, ":", {},
                                           OpenMode::ReadOnly);
    };

    // The index built here from the same databases is the reference for each streamed file.
    ASSERT_EQ(GenerateSMSIndexPanel(store, sms, fs::path(book), {}, OpenMode::ReadOnly),
              RebuildResult::Listed);
    const TextExportResult all = streamed(kAllPersonKey, dir / "all.txt");
    EXPECT_EQ(all.conversations, 3u);
    EXPECT_EQ(all.messages, rows.size());
    WriteTextExport(store, kAllPersonKey, target, ":");
    EXPECT_EQ(test::readFile(dir / "all.txt"), test::readFile(target));

    // Two contacts of one name: the first conversation of it.
    const TextExportResult sam = streamed("Sam Lee", dir / "sam.txt");
    EXPECT_EQ(sam.conversations, 1u);
    WriteTextExport(store, "Sam Lee", target, ":");
    EXPECT_EQ(test::readFile(dir / "sam.txt"), test::readFile(target));
    ASSERT_EQ(store.ConversationIndex[1].Summary.Name, "Sam Lee");  // after the unknown number
    EXPECT_EQ(sam.messages, store.MessageLists[1].size());

    // Unlike the in-memory export, a name that matches nothing creates no file.
    EXPECT_EQ(streamed("Nobody", dir / "nobody.txt").conversations, 0u);
    EXPECT_FALSE(fs::exists(dir / "nobody.txt"));
    EXPECT_EQ(WriteTextExportFromDatabase(dir / "missing.db", fs::path(book), kAllPersonKey,
                                          dir / "none.txt", ":", {}, OpenMode::ReadOnly)
                  .read,
              RebuildResult::NoDatabase);
    test::writeText(dir / "not.db", "not a database");
    std::vector<std::string> log;
    // A file that is not a database reports Failed, writes to the log and leaves no output file.
    EXPECT_EQ(WriteTextExportFromDatabase(
                  dir / "not.db", fs::path(book), kAllPersonKey, dir / "none.txt", ":",
                  [&](const std::string& t) { log.push_back(t); }, OpenMode::ReadOnly)
                  .read,
              RebuildResult::Failed);
    EXPECT_FALSE(log.empty());
    EXPECT_FALSE(fs::exists(dir / "none.txt"));
}

}  // namespace
}  // namespace quill
