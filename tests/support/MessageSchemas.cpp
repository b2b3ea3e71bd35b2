#include "tests/support/MessageSchemas.h"

#include <sqlite3.h>

#include <stdexcept>

#include "tests/support/SqliteRows.h"

namespace quill::test {

namespace {

sqlite3* openNew(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    return db;
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("cannot prepare: ") + sqlite3_errmsg(db));
    return st;
}

// The old message table as the third release left it, with the tables of picture messages.
constexpr const char* kLegacyTables =
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, "
    "text TEXT, flags INTEGER, replace INTEGER, svc_center TEXT, group_id INTEGER, "
    "association_id INTEGER, height INTEGER, UIFlags INTEGER, version INTEGER, subject TEXT, "
    "country TEXT, headers BLOB, recipients BLOB, read INTEGER%s);"
    "CREATE TABLE group_member (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, group_id INTEGER, "
    "address TEXT, country TEXT);"
    "CREATE TABLE msg_group (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER, "
    "newest_message INTEGER, unread_count INTEGER, hash INTEGER);"
    "CREATE TABLE msg_pieces (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, message_id INTEGER, "
    "data BLOB, part_id INTEGER, preview_part INTEGER, content_type TEXT, height INTEGER, "
    "version INTEGER, flags INTEGER, content_id TEXT, content_loc TEXT, headers BLOB);";
constexpr const char* kMadridColumns =
    ", madrid_attributedBody BLOB, madrid_handle TEXT, madrid_version INTEGER, madrid_guid TEXT, "
    "madrid_type INTEGER, madrid_roomname TEXT, madrid_service TEXT, madrid_account TEXT, "
    "madrid_account_guid TEXT, madrid_flags INTEGER, madrid_attachmentInfo BLOB, madrid_url TEXT, "
    "madrid_error INTEGER, is_madrid INTEGER, madrid_date_read INTEGER, madrid_date_delivered "
    "INTEGER";

void createOldTables(const std::string& path, const std::vector<LegacyRow>& rows,
                     const std::vector<GroupMemberRow>& members,
                     const std::vector<PieceRow>& pieces, bool madrid) {
    sqlite3* db = openNew(path);
    try {
        std::string schema = kLegacyTables;
        schema.replace(schema.find("%s"), 2, madrid ? kMadridColumns : "");
        exec(db, "BEGIN;" + schema);
        sqlite3_stmt* st =
            prepare(db, madrid ? "INSERT INTO message (address,date,text,flags,group_id,is_madrid,"
                                 "madrid_handle,madrid_flags) VALUES (?,?,?,?,?,?,?,?)"
                               : "INSERT INTO message (address,date,text,flags,group_id) VALUES "
                                 "(?,?,?,?,?)");
        for (const LegacyRow& r : rows) {
            bindText(st, 1, r.address);
            sqlite3_bind_int64(st, 2, r.date);
            bindText(st, 3, r.text);
            if (r.flags)
                sqlite3_bind_int(st, 4, *r.flags);
            else
                sqlite3_bind_null(st, 4);
            sqlite3_bind_int64(st, 5, r.groupId);
            if (madrid) {
                sqlite3_bind_int(st, 6, r.isMadrid ? 1 : 0);
                bindText(st, 7, r.madridHandle);
                sqlite3_bind_int64(st, 8, r.madridFlags);
            }
            stepDone(db, st);
        }
        sqlite3_finalize(st);
        st = prepare(db, "INSERT INTO group_member (group_id,address) VALUES (?,?)");
        for (const GroupMemberRow& m : members) {
            sqlite3_bind_int64(st, 1, m.groupId);
            bindText(st, 2, m.address);
            stepDone(db, st);
        }
        sqlite3_finalize(st);
        st = prepare(db,
                     "INSERT INTO msg_pieces (message_id,part_id,content_type,content_loc,data) "
                     "VALUES (?,?,?,?,?)");
        for (const PieceRow& p : pieces) {
            sqlite3_bind_int64(st, 1, p.messageRowId);
            sqlite3_bind_int(st, 2, p.partId);
            bindText(st, 3, p.contentType);
            bindText(st, 4, p.contentLoc);
            bindBlob(st, 5, p.data);
            stepDone(db, st);
        }
        sqlite3_finalize(st);
        exec(db, "COMMIT;");
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

// The tables of the chat service era, with the columns the program reads and a few beside.
constexpr const char* kModernTables =
    "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, "
    "country TEXT, service TEXT NOT NULL, uncanonicalized_id TEXT, person_centric_id TEXT, "
    "UNIQUE (id, service));"
    "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style "
    "INTEGER, state INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, "
    "service_name TEXT, room_name TEXT, account_login TEXT, is_archived INTEGER DEFAULT 0, "
    "last_addressed_handle TEXT, display_name TEXT, group_id TEXT);"
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, "
    "text TEXT, replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, "
    "subject TEXT, country TEXT, attributedBody BLOB, version INTEGER DEFAULT 0, type INTEGER "
    "DEFAULT 0, service TEXT, account TEXT, account_guid TEXT, error INTEGER DEFAULT 0, date "
    "INTEGER, date_read INTEGER, date_delivered INTEGER, is_delivered INTEGER DEFAULT 0, "
    "is_finished INTEGER DEFAULT 0, is_from_me INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0, "
    "cache_has_attachments INTEGER DEFAULT 0, item_type INTEGER DEFAULT 0, group_title TEXT, "
    "associated_message_guid TEXT, associated_message_type INTEGER DEFAULT 0, "
    "message_summary_info BLOB, date_edited INTEGER DEFAULT 0, date_retracted INTEGER DEFAULT "
    "0);"
    "CREATE TABLE chat_message_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, "
    "message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, message_date INTEGER "
    "DEFAULT 0, PRIMARY KEY (chat_id, message_id));"
    "CREATE TABLE chat_handle_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, "
    "handle_id INTEGER REFERENCES handle (ROWID) ON DELETE CASCADE, UNIQUE(chat_id, handle_id));"
    "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT "
    "NULL, created_date INTEGER DEFAULT 0, filename TEXT, uti TEXT, mime_type TEXT, "
    "transfer_name TEXT, total_bytes INTEGER DEFAULT 0);"
    "CREATE TABLE message_attachment_join (message_id INTEGER REFERENCES message (ROWID) ON "
    "DELETE CASCADE, attachment_id INTEGER REFERENCES attachment (ROWID) ON DELETE CASCADE, "
    "UNIQUE(message_id, attachment_id));"
    "CREATE INDEX chat_message_join_idx_message_id_only ON chat_message_join(message_id);";

}  // namespace

void createMadridDatabase(const std::string& path, const std::vector<LegacyRow>& rows,
                          const std::vector<GroupMemberRow>& members,
                          const std::vector<PieceRow>& pieces) {
    createOldTables(path, rows, members, pieces, true);
}

void createLegacyMmsDatabase(const std::string& path, const std::vector<LegacyRow>& rows,
                             const std::vector<GroupMemberRow>& members,
                             const std::vector<PieceRow>& pieces) {
    createOldTables(path, rows, members, pieces, false);
}

struct ModernMessageDatabase::State {
    sqlite3* db = nullptr;
    sqlite3_stmt *handle = nullptr, *chat = nullptr, *chatHandle = nullptr, *message = nullptr,
                 *chatMessage = nullptr, *attachment = nullptr, *messageAttachment = nullptr;
    std::int64_t handles = 0, chats = 0, messages = 0, attachments = 0;
    bool open = true;
};

ModernMessageDatabase::ModernMessageDatabase(const std::string& path) : state_(new State) {
    State& s = *state_;
    s.db = openNew(path);
    exec(s.db,
         std::string("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;") + kModernTables);
    s.handle = prepare(s.db, "INSERT INTO handle (id,service) VALUES (?,'iMessage')");
    s.chat = prepare(s.db, "INSERT INTO chat (guid,chat_identifier,display_name) VALUES (?,?,?)");
    s.chatHandle = prepare(s.db, "INSERT INTO chat_handle_join (chat_id,handle_id) VALUES (?,?)");
    s.message = prepare(s.db,
                        "INSERT INTO message (guid,text,attributedBody,handle_id,is_from_me,date,"
                        "associated_message_type,date_edited,date_retracted,"
                        "cache_has_attachments) VALUES (?,?,?,?,?,?,?,?,?,?)");
    s.chatMessage = prepare(
        s.db, "INSERT INTO chat_message_join (chat_id,message_id,message_date) VALUES (?,?,?)");
    s.attachment =
        prepare(s.db,
                "INSERT INTO attachment (guid,transfer_name,filename,mime_type,uti) VALUES "
                "(?,?,?,?,?)");
    s.messageAttachment = prepare(
        s.db, "INSERT INTO message_attachment_join (message_id,attachment_id) VALUES (?,?)");
}

ModernMessageDatabase::~ModernMessageDatabase() {
    try {
        Finish();
    } catch (...) {
    }
    delete state_;
}

std::int64_t ModernMessageDatabase::AddHandle(const std::string& id) {
    State& s = *state_;
    bindText(s.handle, 1, id);
    stepDone(s.db, s.handle);
    return ++s.handles;
}

std::int64_t ModernMessageDatabase::AddChat(const std::string& identifier,
                                            const std::string& displayName,
                                            const std::vector<std::int64_t>& handles) {
    State& s = *state_;
    const std::int64_t id = ++s.chats;
    bindText(s.chat, 1, "chat-guid-" + std::to_string(id));
    bindText(s.chat, 2, identifier);
    bindText(s.chat, 3, displayName);
    stepDone(s.db, s.chat);
    for (std::int64_t h : handles) {
        sqlite3_bind_int64(s.chatHandle, 1, id);
        sqlite3_bind_int64(s.chatHandle, 2, h);
        stepDone(s.db, s.chatHandle);
    }
    return id;
}

std::int64_t ModernMessageDatabase::AddMessage(const Message& m) {
    State& s = *state_;
    const std::int64_t id = ++s.messages;
    bindText(s.message, 1, "message-guid-" + std::to_string(id));
    bindText(s.message, 2, m.text);
    bindBlob(s.message, 3, m.body);
    sqlite3_bind_int64(s.message, 4, m.handle);
    sqlite3_bind_int(s.message, 5, m.fromMe ? 1 : 0);
    sqlite3_bind_int64(s.message, 6, m.date);
    sqlite3_bind_int(s.message, 7, m.associatedType);
    sqlite3_bind_int64(s.message, 8, m.dateEdited);
    sqlite3_bind_int64(s.message, 9, m.dateRetracted);
    sqlite3_bind_int(s.message, 10, m.attachments.empty() ? 0 : 1);
    stepDone(s.db, s.message);
    if (m.chat != 0) {
        sqlite3_bind_int64(s.chatMessage, 1, m.chat);
        sqlite3_bind_int64(s.chatMessage, 2, id);
        sqlite3_bind_int64(s.chatMessage, 3, m.date);
        stepDone(s.db, s.chatMessage);
    }
    std::vector<Message::File> files;
    for (const std::string& name : m.attachments)
        files.push_back({"~/Library/SMS/Attachments/" + name, name, "", ""});
    files.insert(files.end(), m.files.begin(), m.files.end());
    for (const Message::File& f : files) {
        const std::int64_t a = ++s.attachments;
        bindText(s.attachment, 1, "attachment-guid-" + std::to_string(a));
        bindText(s.attachment, 2, f.transferName);
        bindText(s.attachment, 3, f.filename);
        bindText(s.attachment, 4, f.mimeType);
        bindText(s.attachment, 5, f.uti);
        stepDone(s.db, s.attachment);
        sqlite3_bind_int64(s.messageAttachment, 1, id);
        sqlite3_bind_int64(s.messageAttachment, 2, a);
        stepDone(s.db, s.messageAttachment);
    }
    return id;
}

void ModernMessageDatabase::Finish() {
    State& s = *state_;
    if (!s.open) return;
    s.open = false;
    for (sqlite3_stmt* st : {s.handle, s.chat, s.chatHandle, s.message, s.chatMessage, s.attachment,
                             s.messageAttachment})
        sqlite3_finalize(st);
    exec(s.db, "COMMIT;");
    sqlite3_close(s.db);
}

}  // namespace quill::test
