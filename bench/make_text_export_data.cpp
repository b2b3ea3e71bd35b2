// Writes the data of the text export benchmark: a message database of the older layout with
// 1,000,000 messages from 2,000 numbers, and an address book of 1,000 contacts that holds half
// of those numbers. Usage: make_text_export_data <folder> [messages]
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/MessageText.h"
#include "tests/support/SampleDatabases.h"

namespace fs = std::filesystem;
using namespace quill::test;
using quill::bench::messageText;

namespace {

constexpr int kNumbers = 2000;
constexpr int kContacts = 1000;

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: make_text_export_data <folder> [messages]\n");
        return 2;
    }
    const fs::path folder = argv[1];
    const long messages = argc > 2 ? std::atol(argv[2]) : 1'000'000;
    fs::create_directories(folder);
    const fs::path sms = folder / "sms.db", book = folder / "AddressBook.sqlitedb";
    fs::remove(sms);
    fs::remove(book);

    std::mt19937 random(20090307);
    std::uniform_int_distribution<int> digit(0, 9);
    std::vector<std::string> numbers;  // ten digits, the country code comes with the address
    for (int i = 0; i < kNumbers; ++i) {
        std::string n = "555";
        for (int d = 0; d < 7; ++d)
            n += char('0' + digit(random));
        numbers.push_back(n);
    }

    std::vector<SampleContact> contacts;
    for (int i = 0; i < kContacts; ++i) {
        const std::string& n = numbers[std::size_t(i)];
        contacts.push_back({i + 1,
                            "First" + std::to_string(i),
                            "Last" + std::to_string(i),
                            {"+1 (" + n.substr(0, 3) + ") " + n.substr(3, 3) + "-" + n.substr(6)}});
    }
    createAddressBook(book.string(), contacts);

    sqlite3* db = nullptr;
    check(sqlite3_open(sms.c_str(), &db), db);
    check(sqlite3_exec(db, kMessageSchema, nullptr, nullptr, nullptr), db);
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO message (address, date, text, flags) VALUES (?, ?, ?, ?)",
                             -1, &insert, nullptr),
          db);
    std::uniform_int_distribution<int> who(0, kNumbers - 1), flags(2, 3), step(1, 200);
    std::int64_t date = 1640995200;  // 2022-01-01, then onwards through about three years
    for (long i = 0; i < messages; ++i) {
        const std::string& n = numbers[std::size_t(who(random))];
        const std::string address = (i % 3 == 0) ? "+1" + n : n;
        const std::string text = messageText(random);
        date += step(random);
        sqlite3_bind_text(insert, 1, address.data(), int(address.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, date);
        sqlite3_bind_text(insert, 3, text.data(), int(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 4, flags(random));
        check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    std::printf("%s\n%s\n", sms.c_str(), book.c_str());
    return 0;
}
