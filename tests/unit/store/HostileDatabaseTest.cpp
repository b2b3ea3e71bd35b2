// Message databases and address books made by someone else: names that are views over endless
// queries, row ids that do not move on, a crowd of numbers with one ending, a text where a
// number belongs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/Error.h"
#include "store/MessageReader.h"
#include "store/SQLiteDatabase.h"
#include "tests/support/MessageSchemas.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// A query that never ends by itself.
constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT ";

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

class HostileDatabaseTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string sms = dir / "sms.db", book = dir / "ab.db";
    MessageStore store;
    std::vector<std::string> log;

    RebuildResult rebuild() {
        return GenerateSMSIndexPanel(
            store, sms, fs::path(book), [this](const std::string& t) { log.push_back(t); },
            OpenMode::ReadOnly);
    }
    std::size_t messages() const {
        std::size_t n = 0;
        for (const MessageList& list : store.MessageLists)
            n += list.size();
        return n;
    }
};

TEST_F(HostileDatabaseTest, NamesThatAreViewsAreRefusedInsteadOfRun) {
    // The message table as a view that never ends.
    test::execSql(sms, std::string("CREATE VIEW message AS ") + kEndless +
                           "x AS address, x AS date, 'hi' AS text, 2 AS flags FROM c");
    test::writeSampleAddressBook(book);
    EXPECT_EQ(rebuild(), RebuildResult::Failed);
    EXPECT_NE(joined(log).find("message table is a view, not a table"), std::string::npos)
        << joined(log);

    // The address book's last-four table as one: no contacts, the messages still read.
    fs::remove(sms);
    fs::remove(book);
    log.clear();
    test::writeSampleMessageDatabase(sms);
    test::execSql(book, std::string(test::kAddressBookSchema) +
                            "DROP TABLE ABPhoneLastFour; CREATE VIEW ABPhoneLastFour AS " +
                            kEndless + "x AS multivalue_id, '1234' AS value FROM c");
    EXPECT_EQ(rebuild(), RebuildResult::Listed);
    EXPECT_NE(joined(log).find("ABPhoneLastFour is a view"), std::string::npos) << joined(log);
}

TEST_F(HostileDatabaseTest, AModernDatabaseWithAnEndlessJoinViewIsReadWithoutIt) {
    {
        test::ModernMessageDatabase db(sms);
        const std::int64_t ann = db.AddHandle("+15550001111");
        db.AddMessage({.text = "hello", .handle = ann, .date = 1});
    }
    test::execSql(sms,
                  std::string("DROP TABLE chat_handle_join; CREATE VIEW chat_handle_join AS ") +
                      kEndless + "x AS chat_id, x AS handle_id, x AS ROWID FROM c");
    EXPECT_EQ(rebuild(), RebuildResult::Listed) << joined(log);
    EXPECT_EQ(messages(), 1u);
}

TEST_F(HostileDatabaseTest, EveryStatementRunsUnderABoundOnItsWork) {
    test::execSql(sms, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1)");
    TSQLiteDatabase db(sms, {}, OpenMode::ReadOnly);
    try {
        (void)db.GetTable(std::string(kEndless) + "count(*) FROM c");
        FAIL() << "an endless statement ended";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("runs far longer than a database of this size needs"),
                  std::string::npos)
            << e.what();
    }
    // The bound is per statement: the connection reads on.
    EXPECT_EQ(db.GetTable("SELECT x FROM t").Count(), 1u);
    EXPECT_EQ(db.TableType("t"), "table");
    EXPECT_EQ(db.TableType("T"), "table");
    EXPECT_EQ(db.TableType("nowhere"), "");
}

TEST_F(HostileDatabaseTest, RowIdsThatDoNotMoveOnStillEndThePagingOfBodies) {
    // A message table declaring its own ROWID column, with fractions between 1 and 2: more
    // than a page of bodies whose ROWID all read as 1.
    test::execSql(sms,
                  "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);"
                  "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, chat_identifier TEXT);"
                  "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
                  "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);"
                  "CREATE TABLE message (ROWID REAL, handle_id INTEGER, text TEXT, date INTEGER, "
                  "is_from_me INTEGER, attributedBody BLOB);"
                  "INSERT INTO handle VALUES (1, '+15550001111');"
                  "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 20500) "
                  "INSERT INTO message SELECT 1 + i / 100000.0, 1, NULL, i, 0, X'00' FROM n;");
    EXPECT_NE(rebuild(), RebuildResult::Failed) << joined(log);
}

TEST_F(HostileDatabaseTest, ARowWithATextWhereANumberBelongsIsLeftOutAndCounted) {
    const struct {
        const char* what;
        std::function<void()> write;
    } layouts[] = {
        {"first table",
         [&] {
             test::createMessageDatabase(sms, {{"+15550001111", 100, "one", 2},
                                               {"+15550001111", 200, "two", 3},
                                               {"+15550002222", 300, "three", 2}});
         }},
        {"chat service tables",
         [&] {
             test::ModernMessageDatabase db(sms);
             const std::int64_t ann = db.AddHandle("+15550001111");
             const std::int64_t bo = db.AddHandle("+15550002222");
             db.AddMessage({.text = "one", .handle = ann, .date = 100});
             db.AddMessage({.text = "two", .handle = ann, .fromMe = true, .date = 200});
             db.AddMessage({.text = "three", .handle = bo, .date = 300});
         }},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.what);
        fs::remove(sms);
        log.clear();
        layout.write();
        test::execSql(sms, "UPDATE message SET date = 'yesterday' WHERE ROWID = 2");
        ASSERT_EQ(rebuild(), RebuildResult::Listed) << joined(log);
        EXPECT_EQ(messages(), 2u);
        EXPECT_NE(joined(log).find("ReadMessages:Left out 1 message whose cells cannot be read"),
                  std::string::npos)
            << joined(log);
    }
}

// ---- attributing addresses --------------------------------------------------------------------

// The attribution as it reads in words: every candidate of the address's last four characters
// is compared from its fifth-last character towards its start; the longest shared ending wins,
// the first of equal ones; the only candidate wins whatever it shares, one of several needs six.
const TABMultiValue* attributeByWalkingEveryCandidate(const ContactMaps& maps,
                                                      std::string_view address) {
    const std::string_view tail = address.size() > 4 ? address.substr(address.size() - 4) : address;
    const auto line = maps.LastFourMap.IndexOfName(tail);
    if (!line) return nullptr;
    std::string_view ids = maps.LastFourMap[*line].value;
    const TABMultiValue* best = nullptr;
    std::size_t bestLength = 0, candidates = 0;
    for (;;) {
        const std::size_t dollar = ids.find('$');
        if (const TABMultiValue* r = maps.MultiValueMap.Find(ids.substr(0, dollar))) {
            ++candidates;
            std::size_t length = 4;
            const std::string& v = r->Value;
            for (std::size_t k = 0; k + 5 <= v.size() && k + 5 <= address.size(); ++k) {
                if (v[v.size() - 5 - k] != address[address.size() - 5 - k]) break;
                ++length;
            }
            if (best == nullptr || length > bestLength) best = r, bestLength = length;
        }
        if (dollar == std::string_view::npos) break;
        ids.remove_prefix(dollar + 1);
    }
    if (candidates == 1) return best;
    return bestLength >= 6 ? best : nullptr;
}

TEST_F(HostileDatabaseTest, AddressesAreAttributedAsByWalkingEveryCandidate) {
    // Address books of short numbers over two digits, so that endings are shared, ties are
    // many and values are shorter than five; with ids that name nothing and ids named twice.
    std::mt19937 random(18);
    auto number = [&](std::size_t minLength) {
        std::string n(minLength + random() % 6, '1');
        for (char& c : n)
            c = random() % 2 ? '1' : '2';
        return n;
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        fs::remove(book);
        std::string sql =
            "BEGIN; CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT);"
            "CREATE TABLE ABMultiValue (UID INTEGER, record_id INTEGER, value TEXT);"
            "CREATE TABLE ABPhoneLastFour (multivalue_id INTEGER, value TEXT);";
        for (int uid = 1; uid <= 60; ++uid) {
            const std::string value = number(2);
            const std::string tail = value.size() > 4 ? value.substr(value.size() - 4) : value;
            sql += "INSERT INTO ABMultiValue VALUES (" + std::to_string(uid) + "," +
                   std::to_string(uid % 7) + ",'" + value + "');";
            sql +=
                "INSERT INTO ABPhoneLastFour VALUES (" + std::to_string(uid) + ",'" + tail + "');";
            if (uid % 9 == 0)
                sql += "INSERT INTO ABPhoneLastFour VALUES (" + std::to_string(uid) + ",'" + tail +
                       "');";
            if (uid % 11 == 0)
                sql += "INSERT INTO ABPhoneLastFour VALUES (" + std::to_string(uid + 1000) + ",'" +
                       tail + "');";
        }
        test::execSql(book, sql + "COMMIT;");
        ContactMaps maps;
        GenerateABLists(maps, book, {}, OpenMode::ReadOnly);
        ASSERT_GT(maps.LastFourMap.Count(), 0u);
        for (int i = 0; i < 300; ++i) {
            const std::string address = number(3);
            EXPECT_EQ(AttributeAddress(maps, address),
                      attributeByWalkingEveryCandidate(maps, address))
                << address;
        }
    }
}

TEST_F(HostileDatabaseTest, ACrowdOfNumbersWithOneEndingKeepsItsIdsInOrder) {
    // 30,000 numbers ending in 1234: one last-four line, read in one pass.
    std::string sql = std::string(test::kAddressBookSchema) +
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < "
                      "30000) INSERT INTO ABMultiValue (UID, record_id, value) SELECT i, i, "
                      "'+1 555 ' || printf('%06d', i) || '1234' FROM n;"
                      "INSERT INTO ABPhoneLastFour SELECT UID, '1234' FROM ABMultiValue;"
                      "INSERT INTO ABPerson (ROWID, First, Last) VALUES (777, 'Ann', 'Lee');";
    test::execSql(book, sql);
    ContactMaps maps;
    GenerateABLists(maps, book, {}, OpenMode::ReadOnly);
    ASSERT_EQ(maps.LastFourMap.Count(), 1u);
    const std::string& ids = maps.LastFourMap[0].value;
    EXPECT_TRUE(ids.starts_with("1$2$3$"));
    EXPECT_TRUE(ids.ends_with("$29999$30000"));
    const TABMultiValue* match = AttributeAddress(maps, "15550007771234");
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(match->RecordId, "777");
    EXPECT_EQ(AttributeAddress(maps, "555x1234"), nullptr);  // shares only "1234"
}

}  // namespace
}  // namespace quill
