#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/DateText.h"
#include "store/MessageReader.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// One conversation as the test sees it.
struct Conversation {
    std::string key, name;
    std::size_t messages;
    std::string flags, lastText;
    bool operator==(const Conversation&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Conversation& c) {
    return os << "{" << c.key << "|" << c.name << "|" << c.messages << "|" << c.flags << "|"
              << c.lastText << "}";
}

std::vector<Conversation> conversationsOf(const MessageStore& store) {
    std::vector<Conversation> out;
    for (std::size_t i = 0; i < store.ConversationIndex.Count(); ++i) {
        const auto& e = store.ConversationIndex[i];
        out.push_back({e.Key, e.Summary.Name, store.MessageLists.at(i).size(),
                       std::string(e.Summary.Flags), std::string(e.Summary.Text)});
    }
    return out;
}

class MessageReaderTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string sms = dir / "sms.db", book = dir / "ab.db";
    MessageStore store;
    std::vector<std::string> log;

    RebuildResult rebuild(OpenMode mode = OpenMode::CreateIfMissing) {
        return GenerateSMSIndexPanel(
            store, sms, fs::path(book), [this](const std::string& t) { log.push_back(t); }, mode);
    }
};

TEST_F(MessageReaderTest, AttributesAddressesToContactsByTheirEnds) {
    test::createAddressBook(
        book, {
                  {1, "Ann", "Lee", {"+1 555 201 1234", "(020) 7946-0018"}},  // alone on 1234
                  {2, "Bo", "Chan", {"555-300-7788"}},  // two contacts end in 7788
                  {3, "Cy", "Diaz", {"555-310-7788"}},
                  {4, "Di", "Ede", {"777-000-5566"}},  // a tie on 5566: read first, wins
                  {5, "Ed", "Fox", {"888-000-5566"}},
                  {6, "Fa", std::nullopt, {"555 123 8888"}},
                  {12, "Gus", "Hale", {"555 777 4321"}},  // record id 12, like a short code
              });
    // Stale rows: 9999 names only a missing multi-value, 8888 one missing and one that exists.
    test::execSql(
        book,
        "INSERT INTO ABPhoneLastFour VALUES (77, '9999');"
        "DELETE FROM ABPhoneLastFour WHERE value = '8888';"
        "INSERT INTO ABPhoneLastFour VALUES (78, '8888');"
        "INSERT INTO ABPhoneLastFour SELECT UID, '8888' FROM ABMultiValue WHERE record_id = 6;");
    test::createMessageDatabase(sms, {
                                         {"+1 999 999 1234", 10, "any number ending 1234", 2},
                                         {"02079460018", 20, "Ann's other number", 3},
                                         {"5559997788", 30, "agrees in 4", 2},
                                         {"5559907788", 40, "agrees in 5", 2},
                                         {"1119007788", 50, "agrees in 6 with Bo", 2},
                                         {"1113107788", 60, "agrees in 7 with Cy", 2},
                                         {"9990005566", 70, "a tie", 2},
                                         {"5550009999", 80, "stale id only", 2},
                                         {"0000008888", 90, "stale id and Fa", 2},
                                         {"5557774321", 100, "Gus", 3},
                                         {"12", 110, "short code 12", 2},
                                         {"345", 120, "short code", 2},
                                         {"Ann@Example.org", 130, "mail", 2},
                                         {"ann@example.ORG", 140, "mail again", 3},
                                         {"(555) 999-77-88", 150, "agrees in 4 again", 5},
                                         {"Jane-Doe@example-mail.com", 160, "hyphens", 2},
                                         {"jane-doe@EXAMPLE-mail.com", 170, "kept", 3},
                                     });
    ASSERT_EQ(rebuild(), RebuildResult::Listed);
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(store.SelectedPerson, kAllPersonKey);
    const std::vector<Conversation> expected{
        {"1", "Ann Lee", 2, "2", "Ann's other number"},
        {"5559997788", "5559997788", 2, "2", "agrees in 4 again"},
        {"5559907788", "5559907788", 1, "2", "agrees in 5"},
        {"2", "Bo Chan", 1, "2", "agrees in 6 with Bo"},
        {"3", "Cy Diaz", 1, "2", "agrees in 7 with Cy"},
        {"4", "Di Ede", 1, "2", "a tie"},
        {"5550009999", "5550009999", 1, "2", "stale id only"},
        {"6", "Fa ", 1, "2", "stale id and Fa"},
        {"12", "Gus Hale", 2, "3", "short code 12"},
        {"345", "345", 1, "2", "short code"},
        {"Ann@Example.org", "Ann@Example.org", 2, "2", "mail again"},
        // A mail address keeps its hyphens; its letter case still does not count.
        {"Jane-Doe@example-mail.com", "Jane-Doe@example-mail.com", 2, "2", "kept"},
    };
    EXPECT_EQ(conversationsOf(store), expected);
}

TEST_F(MessageReaderTest, SummaryTakesTheFirstFlagsAndTheLastReadTextAndDate) {
    test::ScopedTimeZone zone(test::kBerlinRules);
    test::createAddressBook(book, {});
    test::createMessageDatabase(sms, {
                                         {"555", 1752400000, "summer", 3},
                                         {"555", 0, "read last, dated first", 2},
                                         {std::nullopt, 0, std::nullopt, std::nullopt},
                                     });
    ASSERT_EQ(rebuild(), RebuildResult::Listed);
    ASSERT_EQ(store.ConversationIndex.Count(), 2u);
    const TMSGItem& summary = store.ConversationIndex[0].Summary;
    EXPECT_EQ(summary.Flags, "3");
    EXPECT_EQ(summary.Text, "read last, dated first");
    EXPECT_EQ(DateText(summary.Date, ":"), "Jan 1, 1970 1:00");
    const MessageList& messages = store.MessageLists[0];
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].Name, "");  // only the summary carries the name
    EXPECT_EQ(DateText(messages[0].Date, ":"), "Jul 13, 2025 11:46");
    EXPECT_EQ(messages[1].Flags, "2");

    // NULL cells: an empty address, text and flags, and the epoch.
    const auto& empty = store.ConversationIndex[1];
    EXPECT_EQ(empty.Key, "");
    EXPECT_EQ(empty.Summary.Text, "");
    EXPECT_EQ(empty.Summary.Flags, "");
}

TEST_F(MessageReaderTest, FailuresLeaveWhatTheySay) {
    test::createAddressBook(book, {{1, "Ann", "Lee", {"5551234"}}});
    test::createMessageDatabase(sms, {{"5551234", 1, "hello", 2}});
    ASSERT_EQ(rebuild(), RebuildResult::Listed);
    const auto before = conversationsOf(store);
    store.SelectedPerson = "Ann Lee";

    // No file at the message path: nothing changes, nothing is logged.
    fs::rename(sms, dir / "elsewhere.db");
    EXPECT_EQ(rebuild(), RebuildResult::NoDatabase);
    EXPECT_EQ(conversationsOf(store), before);
    EXPECT_TRUE(log.empty());

    // No rows: empty conversations, the selection stays.
    test::createMessageDatabase(sms, {});
    EXPECT_EQ(rebuild(), RebuildResult::NoMessages);
    EXPECT_EQ(store.ConversationIndex.Count(), 0u);
    EXPECT_EQ(store.SelectedPerson, "Ann Lee");

    // No message table.
    fs::remove(sms);
    test::execSql(sms, "CREATE TABLE other (a INTEGER);");
    EXPECT_EQ(rebuild(), RebuildResult::Failed);
    EXPECT_EQ(log, std::vector<std::string>{
                       "GenerateSMSIndexPanel:Error executing SQL \"SELECT "
                       "address,date,text,flags FROM message\" : no such table: message"});

    // A missing address book: created empty and logged, conversations named by their numbers.
    log.clear();
    fs::remove(sms);
    fs::remove(book);
    test::createMessageDatabase(sms, {{"+1 555-1234", 1, "hello", 2}});
    EXPECT_EQ(rebuild(), RebuildResult::Listed);
    EXPECT_TRUE(fs::exists(book));
    EXPECT_EQ(conversationsOf(store),
              std::vector<Conversation>({{"15551234", "15551234", 1, "2", "hello"}}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("GenerateABLists:", 0), 0u) << log[0];

    // Opened read-only, a missing address book stays missing.
    log.clear();
    fs::remove(book);
    EXPECT_EQ(rebuild(OpenMode::ReadOnly), RebuildResult::Listed);
    EXPECT_FALSE(fs::exists(book));
    EXPECT_EQ(store.ConversationIndex.Count(), 1u);
}

TEST_F(MessageReaderTest, ADateThatIsNotANumberLeavesOutItsMessageAndTheRestIsRead) {
    // The address column has no declared type, so 12 is an integer cell beside the text '12'.
    test::execSql(sms,
                  "CREATE TABLE message (address, date TEXT, text TEXT, flags INTEGER);"
                  "INSERT INTO message VALUES ('1', NULL, 'first', 2), (12, NULL, 'b', 3),"
                  " ('1', NULL, 'kept last', 3), ('12', NULL, 'twelve', 2), ('3', 'soon', 'x', 2),"
                  " ('1', NULL, 'after the bad cell', 2);");
    EXPECT_EQ(GenerateSMSIndexPanel(store, sms, std::nullopt,
                                    [this](const std::string& t) { log.push_back(t); }),
              RebuildResult::Listed);
    EXPECT_EQ(log, std::vector<std::string>{
                       "ReadMessages:Left out 1 message whose cells cannot be read"});
    EXPECT_EQ(conversationsOf(store),
              std::vector<Conversation>(
                  {{"1", "1", 3, "2", "after the bad cell"}, {"12", "12", 2, "3", "twelve"}}));
    EXPECT_EQ(store.SelectedPerson, kAllPersonKey);
}

// Databases written by other programs declare their columns in other words; every message
// keeps its own text and date whatever its column's declared type says.
TEST_F(MessageReaderTest, TextsAndDatesAreReadWhateverTheColumnsDeclare) {
    test::ScopedTimeZone utc("UTC0");
    for (const char* schema :
         {"address TEXT, date INT, text INTEGER, flags INTEGER", "address, date BLOB, text, flags",
          "address VARCHAR(20), date BIGINT, text NUMERIC, flags SMALLINT"}) {
        SCOPED_TRACE(schema);
        fs::remove(sms);
        test::execSql(sms, std::string("CREATE TABLE message (") + schema +
                               ");"
                               "INSERT INTO message VALUES ('555', 1700000000, 42, 2),"
                               " ('555', 1700000060, 'a text after a number', 3);");
        store = MessageStore();
        ASSERT_EQ(GenerateSMSIndexPanel(store, sms, std::nullopt,
                                        [this](const std::string& t) { log.push_back(t); }),
                  RebuildResult::Listed)
            << (log.empty() ? "" : log.back());
        ASSERT_EQ(store.MessageLists.size(), 1u);
        const auto& messages = store.MessageLists[0];
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0].Text, "42");
        EXPECT_EQ(messages[1].Text, "a text after a number");
        EXPECT_EQ(DateText(messages[1].Date, ":"), "Nov 14, 2023 22:14");
    }
}

// Dates at the ends of the 64-bit range, as integers or as floats that saturate, are held at the
// first or last moment of the years 1 to 9999.
TEST_F(MessageReaderTest, DatesAtTheEndsOfTheRangeAreHeldWithinTheYears1To9999) {
    test::ScopedTimeZone utc("UTC0");
    test::execSql(
        sms,
        "CREATE TABLE message (address TEXT, date INTEGER, text TEXT, flags INTEGER);"
        "INSERT INTO message VALUES ('1', -9223372036854775808, 'a', 2),"
        " ('1', 9223372036854775807, 'b', 2), ('1', -1e300, 'c', 2), ('1', 1e300, 'd', 2),"
        " ('1', 9.3e18, 'e', 2);");
    ASSERT_EQ(rebuild(), RebuildResult::Listed);
    std::vector<std::string> dates;
    for (const TMSGItem& m : store.MessageLists.at(0))
        dates.push_back(DateText(m.Date, ":"));
    EXPECT_EQ(dates, (std::vector<std::string>{"Jan 1, 0001 0:00", "Dec 31, 9999 23:59",
                                               "Jan 1, 0001 0:00", "Dec 31, 9999 23:59",
                                               "Dec 31, 9999 23:59"}));
}

}  // namespace
}  // namespace quill
