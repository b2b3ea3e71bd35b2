#include "tests/support/SampleDatabases.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

#include "tests/support/SqliteRows.h"

namespace quill::test {

namespace {

using Db = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

Db openDb(const std::string& path) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open(path.c_str(), &raw);
    Db db(raw, &sqlite3_close);
    if (rc != SQLITE_OK) throw std::runtime_error("cannot open " + path);
    return db;
}

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

Statement prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("cannot prepare: ") + sqlite3_errmsg(db));
    return Statement(raw, &sqlite3_finalize);
}

std::string normalised(const std::string& number) {
    std::string out;
    for (char c : number)
        if (c != '(' && c != ')' && c != '-' && c != ' ' && c != '+') out += c;
    return out;
}

}  // namespace

const char* const kMessageSchema =
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER,"
    " text TEXT, flags INTEGER, replace INTEGER, svc_center TEXT, group_id INTEGER,"
    " association_id INTEGER, height INTEGER, UIFlags INTEGER, version INTEGER);";

const char* const kAddressBookSchema =
    "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT,"
    " Middle TEXT, Organization TEXT, Note TEXT);"
    "CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER,"
    " identifier INTEGER, label INTEGER, value TEXT);"
    "CREATE TABLE ABPhoneLastFour (multivalue_id INTEGER PRIMARY KEY, value TEXT);";

void execSql(const std::string& path, const std::string& sql) {
    Db db = openDb(path);
    exec(db.get(), sql);
}

void createMessageDatabase(const std::string& path, const std::vector<SampleMessage>& messages) {
    Db db = openDb(path);
    exec(db.get(), kMessageSchema);
    exec(db.get(), "BEGIN");
    Statement st =
        prepare(db.get(), "INSERT INTO message (address, date, text, flags) VALUES (?, ?, ?, ?)");
    for (const SampleMessage& m : messages) {
        bindText(st.get(), 1, m.address);
        sqlite3_bind_int64(st.get(), 2, m.date);
        bindText(st.get(), 3, m.text);
        if (m.flags)
            sqlite3_bind_int(st.get(), 4, *m.flags);
        else
            sqlite3_bind_null(st.get(), 4);
        stepDone(db.get(), st.get());
    }
    exec(db.get(), "COMMIT");
}

void createAddressBook(const std::string& path, const std::vector<SampleContact>& contacts) {
    Db db = openDb(path);
    exec(db.get(), kAddressBookSchema);
    exec(db.get(), "BEGIN");
    Statement person =
        prepare(db.get(), "INSERT INTO ABPerson (ROWID, First, Last) VALUES (?, ?, ?)");
    Statement value =
        prepare(db.get(), "INSERT INTO ABMultiValue (record_id, property, value) VALUES (?, 3, ?)");
    Statement lastFour =
        prepare(db.get(), "INSERT INTO ABPhoneLastFour (multivalue_id, value) VALUES (?, ?)");
    for (const SampleContact& c : contacts) {
        sqlite3_bind_int64(person.get(), 1, c.rowId);
        bindText(person.get(), 2, c.first);
        bindText(person.get(), 3, c.last);
        stepDone(db.get(), person.get());
        for (const std::string& number : c.numbers) {
            sqlite3_bind_int64(value.get(), 1, c.rowId);
            bindText(value.get(), 2, number);
            stepDone(db.get(), value.get());
            std::string digits = normalised(number);
            std::string tail = digits.size() > 4 ? digits.substr(digits.size() - 4) : digits;
            sqlite3_bind_int64(lastFour.get(), 1, sqlite3_last_insert_rowid(db.get()));
            bindText(lastFour.get(), 2, tail);
            stepDone(db.get(), lastFour.get());
        }
    }
    exec(db.get(), "COMMIT");
}

void writeSampleAddressBook(const std::string& path) {
    createAddressBook(path, {
                                {1, "Ada", "Lovelace", {"+44 (20) 7946-0018", "07700 900461"}},
                                {2, "Grace", "Hopper", {"(555) 201-3344"}},
                                {3, "Zoë", std::nullopt, {"+1 555 867 5309"}},
                            });
}

void writeSampleMessageDatabase(const std::string& path) {
    const std::int64_t t = 1752400000;  // July 2025
    createMessageDatabase(
        path, {
                  {"+442079460018", t, "Are we still on for the analytical engine demo?", 2},
                  {"+442079460018", t + 120, "Yes, 3 pm. Bring the punched cards.", 3},
                  {"5552013344", t + 3600, "Found a moth in relay #70 🦋", 2},
                  {"+1 555 867 5309", t + 7200, "Café at 8? Ça marche.", 2},
                  {"07700900461", t + 7300, "Sent from my other phone.", 2},
                  {"5552013344", t + 7400, "Tape it into the log book.", 3},
                  {"12345", t + 9000, "Your code is 482913", 2},
                  {"+15550100999", t + 9500, "Unknown number says hi\r\nover two lines", 2},
                  {"friend@example.org", t + 9600, "An e-mail address writes too.", 2},
                  {"+1 555 867 5309", t + 10000, "See you there!", 3},
              });
}

}  // namespace quill::test
