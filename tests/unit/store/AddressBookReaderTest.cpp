#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/AddressBookReader.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

class AddressBookReaderTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string path = dir / "ab.db";
    ContactMaps maps;
    std::vector<std::string> log;

    void generate(const std::string& at) {
        GenerateABLists(maps, at, [this](const std::string& text) { log.push_back(text); });
    }
};

TEST(NormaliseNumberTest, RemovesTheFiveCharactersFromNumbersAndKeepsMailAddresses) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"+44 (20) 7946-0018", "442079460018"},
        {"Ann.Lee-Smith@Example.org", "Ann.Lee-Smith@Example.org"},
        {"jane-doe+news@example-mail.com", "jane-doe+news@example-mail.com"},
        {" (jane) @x", " (jane) @x"},
        {"12", "12"},
        {"", ""},
        {"+1.555/867", "1.555/867"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NormaliseNumber(c.in), c.out) << c.in;
}

TEST_F(AddressBookReaderTest, FillsTheThreeMapsInReadingOrder) {
    test::execSql(path, test::kAddressBookSchema);
    test::execSql(path,
                  "INSERT INTO ABPhoneLastFour VALUES (12, '4567'), (31, '4567'), (40, '0018');"
                  "INSERT INTO ABMultiValue (UID, record_id, value) VALUES"
                  " (12, 1, '+1 (555) 123-4567'), (31, 2, '555 999 4567'),"
                  " (40, 3, 'Ann-Lee@Example.org'), (41, 3, NULL);"
                  "INSERT INTO ABPerson (ROWID, First, Last) VALUES"
                  " (1, 'Reza', NULL), (2, NULL, 'Okafor'), (3, NULL, NULL), (4, 'Zoë', 'Ng');");
    generate(path);
    EXPECT_TRUE(log.empty()) << log.front();

    ASSERT_EQ(maps.LastFourMap.Count(), 2u);
    EXPECT_EQ(maps.LastFourMap.Text(0), "4567=12$31");
    EXPECT_EQ(maps.LastFourMap.Text(1), "0018=40");

    ASSERT_EQ(maps.MultiValueMap.Count(), 4u);
    const TABMultiValue* v = maps.MultiValueMap.Find("12");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->RecordId, "1");
    EXPECT_EQ(v->Value, "15551234567");
    EXPECT_EQ(maps.MultiValueMap.Find("40")->Value, "Ann-Lee@Example.org");
    EXPECT_EQ(maps.MultiValueMap.Find("41")->Value, "");

    std::vector<std::string> names;
    for (std::size_t i = 0; i < maps.PersonNames.Count(); ++i)
        names.push_back(maps.PersonNames.Text(i));
    EXPECT_EQ(names, (std::vector<std::string>{"1=Reza ", "2= Okafor", "3= ", "4=Zoë Ng"}));
}

TEST_F(AddressBookReaderTest, AMissingFileIsCreatedEmptyAndLogged) {
    generate(path);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(maps.LastFourMap.Count() + maps.MultiValueMap.Count() + maps.PersonNames.Count(), 0u);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0],
              "GenerateABLists:Error executing SQL \"SELECT multivalue_id, value FROM "
              "ABPhoneLastFour\" : no such table: ABPhoneLastFour");
}

TEST_F(AddressBookReaderTest, AMissingTableKeepsWhatWasReadBeforeAndARerunStartsAfresh) {
    test::createAddressBook(path, {{5, "Ada", "Lovelace", {"+44 20 7946 0018"}}});
    generate(path);
    ASSERT_EQ(maps.PersonNames.Count(), 1u);

    const std::string partial = dir / "partial.db";
    test::execSql(partial,
                  "CREATE TABLE ABPhoneLastFour (multivalue_id INTEGER, value TEXT);"
                  "CREATE TABLE ABMultiValue (UID INTEGER, record_id INTEGER, value TEXT);"
                  "INSERT INTO ABPhoneLastFour VALUES (7, '1234');"
                  "INSERT INTO ABMultiValue VALUES (7, 9, '1234');");
    generate(partial);
    EXPECT_EQ(maps.LastFourMap.Text(0), "1234=7");
    EXPECT_EQ(maps.MultiValueMap.Count(), 1u);
    EXPECT_EQ(maps.PersonNames.Count(), 0u);  // nothing of the earlier address book is left
    EXPECT_FALSE(maps.LastFourMap.Contains("0018"));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0],
              "GenerateABLists:Error executing SQL \"SELECT ROWID,First,Last FROM ABPerson\""
              " : no such table: ABPerson");
}

}  // namespace
}  // namespace quill
