// The message tables of the chat service era: message, handle, chat and the tables that join
// them, read with outer joins since a message may have no chat or no handle.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/Error.h"
#include "store/SchemaReaders.h"
#include "store/TypedStream.h"

namespace quill {

namespace {

// The object replacement character in UTF-8: where an attachment sits in a message's text.
constexpr std::string_view kAttachmentMark = "\xEF\xBF\xBC";

// A column of the message table, or NULL where this release of the tables lacks it.
std::string optionalColumn(DatabaseTables& tables, std::string_view column) {
    std::string sql = tables.HasColumn("message", column) ? "m." : "NULL AS ";
    return sql.append(column);
}

class ModernRows final : public MessageRows {
public:
    ModernRows(TSQLiteDatabase& db, MessageStore& store, DatabaseTables& tables, bool streamed)
        : store_(store), db_(db), streamed_(streamed) {
        readChats(db, store, tables.HasColumn("chat", "display_name"),
                  tables.HasTable("chat_handle_join"));
        if (tables.HasTable("message_attachment_join") && tables.HasTable("attachment"))
            readAttachments(db, store, tables);

        // Reactions and unsent messages are not messages: the queries leave them out.
        std::string kept = " WHERE 1";
        if (tables.HasColumn("message", "associated_message_type"))
            kept +=
                " AND COALESCE(m.associated_message_type,0) NOT BETWEEN 2000 AND 2007 AND "
                "COALESCE(m.associated_message_type,0) NOT BETWEEN 3000 AND 3007";
        if (tables.HasColumn("message", "date_retracted"))
            kept += " AND COALESCE(m.date_retracted,0)=0";
        const bool bodies = tables.HasColumn("message", "attributedBody");
        const bool edits = tables.HasColumn("message", "date_edited");
        // Streamed rows carry the body they need themselves, decoded as it comes; otherwise the
        // bodies are read first.
        std::string body;
        if (bodies && streamed)
            body = std::string(",CASE WHEN m.text IS NULL OR m.text=''") +
                   (edits ? " OR m.date_edited<>0" : "") + " THEN m.attributedBody END AS body";
        else if (bodies)
            readBodies(db, store, kept, edits, realRowId(tables));

        std::string sql =
            "SELECT m.ROWID AS message_rowid,h.id AS address,m.date AS date,m.text AS text" + body +
            "," + optionalColumn(tables, "is_from_me") +
            ",j.chat_id AS chat_id FROM message m LEFT JOIN handle h ON "
            "h.ROWID=m.handle_id LEFT JOIN chat_message_join j ON j.message_id=m.ROWID" +
            kept;
        if (streamed) {
            sql_ = std::move(sql);
            return;
        }
        TSQLiteTable& t = KeepTable(store, db.GetTable(sql));
        if (t.Count() == 0) return;  // an empty result names no columns
        rows_.reserve(t.Count());
        for (t.First(); !t.Eof(); t.Next())
            addRow(t);
    }

    void Stream(const std::function<void()>& each) override {
        if (sql_.empty()) return MessageRows::Stream(each);
        db_.ForEachRow(sql_, [&](TSQLiteTable& row) {
            rows_.clear();
            at_ = 0;
            addRow(row);
            if (!rows_.empty()) each();
        });
        rows_.clear();
    }

    std::size_t Count() const override { return rows_.size(); }
    std::size_t Skipped() const override { return skipped_; }
    void First() override { at_ = 0; }
    bool Eof() const override { return at_ >= rows_.size(); }
    void Next() override { ++at_; }

    std::string_view Address(std::string&, bool& stable) override {
        stable = true;
        return rows_[at_].Address;
    }
    int Group() const override { return rows_[at_].Group; }
    void Read(RowValues& v) override {
        const Row& row = rows_[at_];
        v.Text = row.Text;
        v.Flags = row.Flags;
        v.UnixTime = row.UnixTime;
        v.Sender = row.Sender;
        v.Attachments = row.Attachments;
    }
    const std::vector<GroupChat>& Groups() const override { return groups_; }

private:
    struct Chat {
        std::string_view identifier;
        int group = -1;  // its place in groups_ when it has more than one member
    };
    struct Row {
        std::string_view Address, Text, Flags, Sender;
        std::span<const MessageAttachment> Attachments;
        std::int64_t UnixTime = 0;
        int Group = -1;
    };

    // Takes the row current in t into rows_, unless it is not a message to show.
    void addRow(const TSQLiteTable& t) {
        if (!columns_) {
            columns_ = Columns{t.FieldIndex("message_rowid"), t.FieldIndex("address"),
                               t.FieldIndex("date"),          t.FieldIndex("text"),
                               t.FieldIndex("is_from_me"),    t.FieldIndex("chat_id")};
            for (std::size_t i = 0; i < t.ColumnCount(); ++i)
                if (t.ColumnName(i) == "BODY") columns_->body = i;
        }
        const Columns& c = *columns_;
        // A row whose number cells hold texts cannot be read: it is left out and counted, and
        // the others are read.
        if (t.FieldHasBytes(c.rowId) || t.FieldHasBytes(c.date) || t.FieldHasBytes(c.fromMe) ||
            t.FieldHasBytes(c.chat)) {
            ++skipped_;
            return;
        }
        // A message in two chats comes once per chat, one row after the other: the first
        // chat takes it.
        const std::int64_t id = t.FieldAsInteger(c.rowId);
        if (previous_ && id == *previous_) return;
        previous_ = id;

        // The text column, or the text of the archived body where that was read.
        std::string_view text = t.FieldHasBytes(c.text) ? t.FieldAsView(c.text) : "";
        if (c.body) {
            if (t.FieldHasBytes(*c.body)) {
                auto decoded = DecodeTypedStreamText(t.FieldAsView(*c.body));
                if (decoded && !decoded->empty()) {
                    text = bodyText_ = std::move(*decoded);
                } else if (!decoded && text.empty()) {
                    // A body that cannot be decoded, and no text beside it: the message keeps
                    // its place and says so.
                    text = kUnreadableMessageText;
                    ++store_.UnreadableMessages;
                }
            }
        } else if (auto body = std::lower_bound(
                       bodies_.begin(), bodies_.end(), id,
                       [](const Body& b, std::int64_t key) { return b.message < key; });
                   body != bodies_.end() && body->message == id)
            text = body->text;
        if (text.empty()) return;
        const std::span<const MessageAttachment> files = attachmentsOf(id);
        if (text.find(kAttachmentMark) != std::string_view::npos)
            text = withAttachmentNames(text, files);

        Row row;
        row.Text = text;
        row.Attachments = files;
        const bool fromMe = t.FieldAsInteger(c.fromMe) == 1;
        row.Flags = fromMe ? "3" : "2";
        row.UnixTime = ModernDateToUnix(t.FieldAsInteger(c.date));
        const std::string_view handle = t.FieldHasBytes(c.address) ? t.FieldAsView(c.address) : "";
        const Chat* chat = nullptr;
        if (!t.FieldIsNull(c.chat)) {
            auto found = chats_.find(t.FieldAsInteger(c.chat));
            if (found != chats_.end()) chat = &found->second;
        }
        if (chat != nullptr && chat->group >= 0) {
            row.Group = chat->group;
            if (!fromMe) row.Sender = handle;
        } else {
            row.Address = !handle.empty() ? handle : chat ? chat->identifier : "";
        }
        rows_.push_back(row);
    }

    static std::string_view cellText(const TSQLiteTable& t, std::size_t column,
                                     MessageStore& store) {
        return t.FieldHasBytes(column) ? t.FieldAsView(column)
                                       : store.OwnText(t.FieldAsString(column));
    }

    void readChats(TSQLiteDatabase& db, MessageStore& store, bool named, bool members) {
        TSQLiteTable& chats = KeepTable(
            store, db.GetTable(std::string("SELECT ROWID AS chat_rowid,chat_identifier,") +
                               (named ? "display_name" : "NULL") + " FROM chat"));
        // Rows whose ids are texts cannot be joined to anything: passed over.
        for (chats.First(); !chats.Eof(); chats.Next())
            if (!chats.FieldHasBytes(0))
                chats_[chats.FieldAsInteger(0)].identifier = cellText(chats, 1, store);

        if (!members) return;  // no chat is known to have more than one member
        std::unordered_map<std::int64_t, std::vector<std::string>> membersOf;
        TSQLiteTable& joins = KeepTable(
            store, db.GetTable("SELECT j.chat_id,h.id FROM chat_handle_join j JOIN handle h ON "
                               "h.ROWID=j.handle_id ORDER BY j.chat_id,j.ROWID"));
        for (joins.First(); !joins.Eof(); joins.Next())
            if (!joins.FieldHasBytes(0))
                membersOf[joins.FieldAsInteger(0)].push_back(joins.FieldAsString(1));

        for (chats.First(); !chats.Eof(); chats.Next()) {
            if (chats.FieldHasBytes(0)) continue;
            auto found = membersOf.find(chats.FieldAsInteger(0));
            if (found == membersOf.end() || found->second.size() < 2) continue;
            Chat& chat = chats_[chats.FieldAsInteger(0)];
            chat.group = static_cast<int>(groups_.size());
            groups_.push_back(
                {std::string(chat.identifier), chats.FieldAsString(2), std::move(found->second)});
        }
    }

    // The name under which the message table's own row id is read. The phone declares its
    // ROWID column as the row id itself; a table may declare a column of that name holding
    // anything else (fractions, texts), so the first of SQLite's three names of the row id that
    // no column takes is used. Throws quill::Error when columns take all three.
    static std::string realRowId(DatabaseTables& tables) {
        for (const char* name : {"_rowid_", "oid", "rowid"})
            if (!tables.HasColumn("message", name)) return name;
        throw Error("its message table hides its row ids behind columns of their names");
    }

    // The texts of the archived bodies that are read: where the text column is empty, or where
    // an edit may have left it behind (the body holds the last version). The phone keeps both
    // for most messages, and the bodies are the bulk of the table, so they are read a slice at
    // a time, in the order of the table's real row ids, and only their texts are kept.
    void readBodies(TSQLiteDatabase& db, MessageStore& store, const std::string& kept, bool edits,
                    const std::string& rowId) {
        constexpr std::size_t kSlice = 20000;
        const std::string head = "SELECT m." + rowId +
                                 " AS page_key,m.ROWID AS message_rowid,m.attributedBody,"
                                 "(m.text IS NULL OR m.text='') AS textless FROM message m" +
                                 kept + " AND (m.text IS NULL OR m.text=''" +
                                 (edits ? " OR m.date_edited<>0)" : ")");
        std::string after;
        std::optional<std::int64_t> last;
        for (;;) {
            TSQLiteTable t = db.GetTable(head + after + " ORDER BY m." + rowId + " LIMIT " +
                                         std::to_string(kSlice));
            const std::optional<std::int64_t> before = last;
            for (t.First(); !t.Eof(); t.Next()) {
                // Real row ids are integers; a cell that reads otherwise ends the paging below.
                if (t.FieldHasBytes(0)) break;
                last = t.FieldAsInteger(0);
                if (!t.FieldHasBytes(2) || t.FieldHasBytes(1)) continue;
                const std::int64_t id = t.FieldAsInteger(1);
                auto text = DecodeTypedStreamText(t.FieldAsView(2));
                if (text && !text->empty()) {
                    bodies_.push_back({id, store.OwnText(std::move(*text))});
                } else if (!text && t.FieldAsInteger(3) != 0) {
                    // A body that cannot be decoded, and no text beside it: the message keeps
                    // its place and says so.
                    bodies_.push_back({id, kUnreadableMessageText});
                    ++store.UnreadableMessages;
                }
            }
            // A page that does not move past the one before would be read again for ever.
            if (t.Count() < kSlice || !last || (before && *last <= *before)) break;
            after = " AND m." + rowId + ">" + std::to_string(*last);
        }
        // Looked up by the message's ROWID, which need not follow the row ids' order.
        std::stable_sort(bodies_.begin(), bodies_.end(),
                         [](const Body& a, const Body& b) { return a.message < b.message; });
    }

    // The files of every message, in their order in it: one table, sorted by message, that each
    // message points into.
    void readAttachments(TSQLiteDatabase& db, MessageStore& store, DatabaseTables& tables) {
        auto column = [&](std::string_view name) {
            return std::string(tables.HasColumn("attachment", name) ? "a." : "NULL AS ") +
                   std::string(name);
        };
        TSQLiteTable& t = KeepTable(
            store,
            db.GetTable("SELECT j.message_id," + column("filename") + "," +
                        column("transfer_name") + "," + column("mime_type") + "," + column("uti") +
                        " FROM message_attachment_join j JOIN attachment a ON "
                        "a.ROWID=j.attachment_id ORDER BY j.message_id,j.attachment_id"));
        std::vector<MessageAttachment> files;
        std::vector<std::int64_t> messages;
        files.reserve(t.Count());
        for (t.First(); !t.Eof(); t.Next()) {
            if (t.FieldHasBytes(0) || t.FieldIsNull(0)) continue;  // no message has that id
            MessageAttachment a;
            a.FileName = cellText(t, 1, store);
            a.TransferName = cellText(t, 2, store);
            a.MimeType = cellText(t, 3, store);
            a.Uti = cellText(t, 4, store);
            files.push_back(a);
            messages.push_back(t.FieldAsInteger(0));
        }
        attachments_ = store.HoldAttachments(std::move(files), messages);
    }

    std::span<const MessageAttachment> attachmentsOf(std::int64_t message) const {
        auto found = attachments_.find(message);
        if (found == attachments_.end()) return {};
        return found->second;
    }

    // Each attachment mark in turn names the next attachment of the message.
    std::string_view withAttachmentNames(std::string_view text,
                                         std::span<const MessageAttachment> files) {
        std::string out;
        std::size_t next = 0, from = 0;
        for (std::size_t at; (at = text.find(kAttachmentMark, from)) != std::string_view::npos;
             from = at + kAttachmentMark.size()) {
            out.append(text.substr(from, at - from));
            if (next < files.size())
                out.append("[Attachment: ").append(files[next++].TransferName).append("]");
            else
                out.append("[Attachment]");
        }
        out.append(text.substr(from));
        if (streamed_) return attachmentText_ = std::move(out);
        return store_.OwnText(std::move(out));
    }

    struct Columns {
        std::size_t rowId, address, date, text, fromMe, chat;
        std::optional<std::size_t> body{};  // the body of a streamed row, where one is needed
    };

    MessageStore& store_;
    TSQLiteDatabase& db_;
    const bool streamed_;
    std::string sql_;  // the query of streamed rows
    // The texts made for the current streamed row, which last as long as it.
    std::string bodyText_, attachmentText_;
    std::optional<Columns> columns_;
    std::optional<std::int64_t> previous_;  // the message of the row before
    std::unordered_map<std::int64_t, Chat> chats_;
    std::vector<GroupChat> groups_;
    std::unordered_map<std::int64_t, std::span<const MessageAttachment>> attachments_;
    struct Body {
        std::int64_t message;
        std::string_view text;
    };
    std::vector<Body> bodies_;  // by message ROWID, ascending
    std::vector<Row> rows_;
    std::size_t skipped_ = 0;
    std::size_t at_ = 0;
};

}  // namespace

std::unique_ptr<MessageRows> OpenModernRows(TSQLiteDatabase& db, MessageStore& store,
                                            DatabaseTables& tables, bool streamed) {
    return std::make_unique<ModernRows>(db, store, tables, streamed);
}

}  // namespace quill
