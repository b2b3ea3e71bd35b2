#include <cctype>
#include <utility>

#include "common/Error.h"
#include "store/MessageRows.h"
#include "store/SchemaReaders.h"

namespace quill {

namespace {

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

MessageSchema detect(DatabaseTables& tables) {
    if (tables.HasTable("handle") && tables.HasTable("chat") &&
        tables.HasTable("chat_message_join") && tables.HasColumn("message", "handle_id"))
        return MessageSchema::Modern;
    if (tables.HasColumn("message", "is_madrid") && tables.HasColumn("message", "madrid_handle") &&
        tables.HasColumn("message", "madrid_flags"))
        return MessageSchema::Madrid;
    return MessageSchema::Legacy;
}

}  // namespace

DatabaseTables::DatabaseTables(TSQLiteDatabase& db) : db_(db) {
    // Only tables that hold their rows count: a view or a virtual table of that name would run
    // the database author's code on every read.
    TSQLiteTable t =
        db_.GetTable("SELECT name FROM pragma_table_list WHERE schema='main' AND type='table'");
    for (t.First(); !t.Eof(); t.Next())
        tables_.insert(lowerCase(t.FieldAsString(0)));
}

bool DatabaseTables::HasTable(std::string_view table) const {
    return tables_.contains(lowerCase(table));
}

bool DatabaseTables::HasColumn(std::string_view table, std::string_view column) {
    const std::string name = lowerCase(table);
    if (!tables_.contains(name)) return false;
    if (asked_.insert(name).second) {
        TSQLiteTable t = db_.GetTable("SELECT name FROM pragma_table_info('" + name + "')");
        for (t.First(); !t.Eof(); t.Next())
            columns_.insert(name + "." + lowerCase(t.FieldAsString(0)));
    }
    return columns_.contains(name + "." + lowerCase(column));
}

TSQLiteTable& KeepTable(MessageStore& store, TSQLiteTable table) {
    auto owned = std::make_unique<TSQLiteTable>(std::move(table));
    TSQLiteTable& kept = *owned;
    store.HoldTexts(std::move(owned));
    return kept;
}

MessageSchema DetectMessageSchema(TSQLiteDatabase& db) {
    DatabaseTables tables(db);
    return detect(tables);
}

std::unique_ptr<MessageRows> OpenMessageRows(TSQLiteDatabase& db, MessageStore& store,
                                             bool streamed) {
    // No phone writes its messages into a view or a virtual table; one that does is made to
    // run something on every read.
    if (const std::string type = db.TableType("message"); !type.empty() && type != "table")
        throw Error("its message table is a " + type + ", not a table: not a message database");
    DatabaseTables tables(db);
    switch (detect(tables)) {
        case MessageSchema::Modern:
            return OpenModernRows(db, store, tables, streamed);
        case MessageSchema::Madrid:
            return OpenLegacyRows(db, store, tables, true, streamed);
        case MessageSchema::Legacy:
            break;
    }
    return OpenLegacyRows(db, store, tables, false, streamed);
}

std::int64_t ModernDateToUnix(std::int64_t value) noexcept {
    constexpr std::int64_t kNanosecondsFrom = 1'000'000'000'000'000;  // 10^15
    if (value > kNanosecondsFrom || value < -kNanosecondsFrom) value /= 1'000'000'000;
    return value + kAppleEpochOffset;
}

}  // namespace quill
