#pragma once

// The readers of the message database's layouts, behind OpenMessageRows.

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "store/MessageRows.h"

namespace quill {

// The tables of a database and, for those asked about, their columns (names in lower case).
class DatabaseTables {
public:
    explicit DatabaseTables(TSQLiteDatabase& db);
    [[nodiscard]] bool HasTable(std::string_view table) const;
    // The columns of a table; the table name must be one of the program's own, never outside
    // text, since it is written into the statement.
    [[nodiscard]] bool HasColumn(std::string_view table, std::string_view column);

private:
    TSQLiteDatabase& db_;
    std::set<std::string, std::less<>> tables_;
    std::set<std::string, std::less<>> columns_;  // "table.column"
    std::set<std::string, std::less<>> asked_;
};

std::unique_ptr<MessageRows> OpenLegacyRows(TSQLiteDatabase& db, MessageStore& store,
                                            DatabaseTables& tables, bool madrid, bool streamed);
std::unique_ptr<MessageRows> OpenModernRows(TSQLiteDatabase& db, MessageStore& store,
                                            DatabaseTables& tables, bool streamed);

// A query result handed to the store; the reference stays valid as long as the store keeps it
// (the store only reads it, the reader that keeps it still steps through its rows).
TSQLiteTable& KeepTable(MessageStore& store, TSQLiteTable table);

}  // namespace quill
