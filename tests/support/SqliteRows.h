#pragma once

// The few SQLite calls the fixture builders share to lay out tables and insert their rows.
#include <sqlite3.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace quill::test {

inline void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error("SQL failed: " + text + " in: " + sql);
    }
}

// Binds the text, or NULL when there is none.
inline void bindText(sqlite3_stmt* st, int i, const std::optional<std::string>& v) {
    if (v)
        sqlite3_bind_text(st, i, v->data(), int(v->size()), SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(st, i);
}

// Binds the bytes, or NULL when there are none.
inline void bindBlob(sqlite3_stmt* st, int i, const std::optional<std::string>& v) {
    if (v)
        sqlite3_bind_blob(st, i, v->data(), int(v->size()), SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(st, i);
}

// Runs an insert and readies the statement for the next row.
inline void stepDone(sqlite3* db, sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE)
        throw std::runtime_error(std::string("insert failed: ") + sqlite3_errmsg(db));
    sqlite3_reset(st);
}

}  // namespace quill::test
