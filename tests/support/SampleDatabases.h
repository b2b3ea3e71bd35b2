#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quill::test {

// Runs SQL statements on a database file, creating it when missing. Throws on an error.
void execSql(const std::string& path, const std::string& sql);

// Schemas of the two device databases, as far as the program reads them.
extern const char* const kMessageSchema;      // table message
extern const char* const kAddressBookSchema;  // tables ABPerson, ABMultiValue, ABPhoneLastFour

struct SampleMessage {
    std::optional<std::string> address;
    std::int64_t date = 0;  // seconds since 1970-01-01 UTC
    std::optional<std::string> text;
    std::optional<int> flags;
};

struct SampleContact {
    std::int64_t rowId = 0;
    std::optional<std::string> first;
    std::optional<std::string> last;
    std::vector<std::string> numbers;  // as written in the address book, "+1 (555) 123-4567"
};

// A message database with the given rows, in order.
void createMessageDatabase(const std::string& path, const std::vector<SampleMessage>& messages);
// An address book with the given people: a multi-value and a last-four row per number.
void createAddressBook(const std::string& path, const std::vector<SampleContact>& contacts);

// A small but lifelike pair: three contacts, a few conversations, a short code, an unknown
// number, an e-mail address and non-ASCII text.
void writeSampleMessageDatabase(const std::string& path);
void writeSampleAddressBook(const std::string& path);

}  // namespace quill::test
