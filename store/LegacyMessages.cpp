// The message table of the phone's first releases, with what later releases added to it: the
// chat service's madrid_* columns and the parts of picture messages.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/SchemaReaders.h"

namespace quill {

namespace {

// The directions of the chat service's rows. Other values are read by the bit the sent ones
// share.
std::string_view madridDirection(std::int64_t flags) {
    switch (flags) {
        case 12289:
        case 77825:
            return "2";
        case 36869:
        case 102405:
        case 45061:
            return "3";
        default:
            return (flags & 0x4) != 0 ? "3" : "2";
    }
}

bool isEmptyCell(const TSQLiteTable& t, std::size_t column) {
    return t.FieldIsNull(column) || (t.FieldHasBytes(column) && t.FieldAsView(column).empty());
}

class LegacyRows final : public MessageRows {
public:
    LegacyRows(TSQLiteDatabase& db, MessageStore& store, DatabaseTables& tables, bool madrid,
               bool streamed)
        : store_(store), db_(db), madrid_(madrid) {
        const bool pictures = tables.HasTable("group_member") && tables.HasTable("msg_pieces") &&
                              tables.HasColumn("message", "group_id") &&
                              tables.HasColumn("group_member", "group_id") &&
                              tables.HasColumn("group_member", "address");
        const bool pieces = pictures && tables.HasColumn("msg_pieces", "message_id") &&
                            tables.HasColumn("msg_pieces", "part_id") &&
                            tables.HasColumn("msg_pieces", "content_type") &&
                            tables.HasColumn("msg_pieces", "content_loc") &&
                            tables.HasColumn("msg_pieces", "data");
        // The chat service's own attachments, named by their paths as the newer tables do.
        const bool madridFiles = madrid && tables.HasColumn("madrid_attachment", "message_id") &&
                                 tables.HasColumn("madrid_attachment", "filename");
        std::string sql = "SELECT address,date,text,flags";
        if (madrid) sql += ",is_madrid,madrid_handle,madrid_flags";
        if (pictures) sql += ",group_id";
        if (pictures || madridFiles) sql += ",ROWID AS message_rowid";
        sql += " FROM message";
        pictures_ = pictures;
        rowIds_ = pictures || madridFiles;
        if (pictures) {
            readGroupMembers(db, store);
            if (pieces) readPieces(db, store);
        }
        if (madridFiles) readMadridAttachments(db, store, tables);
        if (streamed) {
            sql_ = std::move(sql);
            return;
        }
        t_ = &KeepTable(store, db.GetTable(sql));
        if (t_->Count() == 0) return;  // an empty result names no columns
        findColumns();
        for (t_->First(); !t_->Eof(); t_->Next())
            skipped_ += !readable();
    }

    void Stream(const std::function<void()>& each) override {
        if (sql_.empty()) return MessageRows::Stream(each);
        bool first = true;
        db_.ForEachRow(sql_, [&](TSQLiteTable& row) {
            t_ = &row;
            if (first) findColumns();
            first = false;
            if (!readable()) {
                ++skipped_;
                return;
            }
            each();
        });
        t_ = nullptr;
    }

    std::size_t Count() const override { return t_->Count() - skipped_; }
    std::size_t Skipped() const override { return skipped_; }
    void First() override {
        t_->First();
        passUnreadable();
    }
    bool Eof() const override { return t_->Eof(); }
    void Next() override {
        t_->Next();
        passUnreadable();
    }

    std::string_view Address(std::string& scratch, bool& stable) override {
        const TSQLiteTable& t = *t_;
        std::size_t column = address_;
        if (isMadridRow()) {
            column = *madridHandle_;
        } else if (groupId_ && isEmptyCell(t, address_)) {
            // A picture message names its people in the members of its group.
            auto member = memberOfGroup_.find(t.FieldAsInteger(*groupId_));
            if (member != memberOfGroup_.end()) {
                stable = true;
                return member->second;
            }
        }
        stable = t.FieldHasBytes(column);
        if (stable) return t.FieldAsView(column);
        scratch = t.FieldAsString(column);
        return scratch;
    }

    void Read(RowValues& v) override {
        const TSQLiteTable& t = *t_;
        v.Sender = {};
        v.Attachments = {};
        if (isMadridRow()) {
            v.Text = textCell();
            v.Flags = madridDirection(t.FieldAsInteger(*madridFlags_));
            v.UnixTime = t.FieldAsInteger(date_) + kAppleEpochOffset;
            if (rowId_) {
                auto files = madridFilesOfMessage_.find(t.FieldAsInteger(*rowId_));
                if (files != madridFilesOfMessage_.end()) v.Attachments = files->second;
            }
            return;
        }
        v.Text = textCell();
        v.Attachments = {};
        if (rowId_ && pictures_) {
            const std::int64_t id = t.FieldAsInteger(*rowId_);
            if (v.Text.empty()) {
                auto parts = piecesOfMessage_.find(id);
                if (parts != piecesOfMessage_.end()) v.Text = parts->second;
            }
            auto files = filesOfMessage_.find(id);
            if (files != filesOfMessage_.end()) v.Attachments = files->second;
        }
        v.Flags = flagsText();
        v.UnixTime = t.FieldAsInteger(date_);
    }

private:
    void findColumns() {
        address_ = t_->FieldIndex("address");
        text_ = t_->FieldIndex("text");
        flags_ = t_->FieldIndex("flags");
        date_ = t_->FieldIndex("date");
        if (madrid_) {
            isMadrid_ = t_->FieldIndex("is_madrid");
            madridHandle_ = t_->FieldIndex("madrid_handle");
            madridFlags_ = t_->FieldIndex("madrid_flags");
        }
        if (pictures_) groupId_ = t_->FieldIndex("group_id");
        if (rowIds_) rowId_ = t_->FieldIndex("message_rowid");
    }
    // A row whose number cells hold texts (a date written as text) cannot be read.
    bool readable() const {
        const TSQLiteTable& t = *t_;
        for (const std::optional<std::size_t>& column :
             {std::optional<std::size_t>(date_), isMadrid_, madridFlags_, rowId_, groupId_})
            if (column && t.FieldHasBytes(*column)) return false;
        return true;
    }
    void passUnreadable() {
        if (skipped_ == 0) return;
        while (!t_->Eof() && !readable())
            t_->Next();
    }

    bool isMadridRow() const { return isMadrid_ && t_->FieldAsInteger(*isMadrid_) == 1; }

    std::string_view textCell() {
        const TSQLiteTable& t = *t_;
        if (t.FieldHasBytes(text_) || t.FieldIsNull(text_)) return t.FieldAsView(text_);
        return store_.OwnText(t.FieldAsString(text_));
    }

    // Flags take a handful of values: each is turned into text once.
    std::string_view flagsText() {
        const TSQLiteTable& t = *t_;
        if (t.FieldIsNull(flags_)) return {};
        if (t.FieldHasBytes(flags_)) return t.FieldAsView(flags_);
        if (t.Kind(flags_) != ColumnKind::Integer) return store_.OwnText(t.FieldAsString(flags_));
        const std::int64_t value = t.FieldAsInteger(flags_);
        auto it = flagTexts_.find(value);
        if (it == flagTexts_.end())
            it = flagTexts_.emplace(value, store_.OwnText(std::to_string(value))).first;
        return it->second;
    }

    // The first member of each group stands for its picture messages.
    void readGroupMembers(TSQLiteDatabase& db, MessageStore& store) {
        TSQLiteTable& t = KeepTable(store, db.GetTable("SELECT group_id,address FROM "
                                                       "group_member ORDER BY ROWID"));
        for (t.First(); !t.Eof(); t.Next()) {
            if (t.FieldHasBytes(0)) continue;  // a group id no message can name
            const std::string_view address =
                t.FieldHasBytes(1) ? t.FieldAsView(1) : store.OwnText(t.FieldAsString(1));
            if (!address.empty()) memberOfGroup_.try_emplace(t.FieldAsInteger(0), address);
        }
    }

    // The text of each picture message: its plain-text parts in order, and a line for each
    // picture, film or card it carries.
    void readPieces(TSQLiteDatabase& db, MessageStore& store) {
        TSQLiteTable& t = KeepTable(
            store, db.GetTable("SELECT message_id,content_type,content_loc,data,part_id FROM "
                               "msg_pieces ORDER BY message_id,part_id"));
        std::unordered_map<std::int64_t, std::string> texts;
        std::vector<MessageAttachment> files;
        std::vector<std::int64_t> messages;
        for (t.First(); !t.Eof(); t.Next()) {
            if (t.FieldHasBytes(0)) continue;  // a message id no message has
            const std::string type = t.FieldAsString(1);
            std::string line;
            if (type == "text/plain") {
                line = t.FieldAsString(3);
            } else if (type == "application/smil") {
                continue;  // the slide layout, not something the sender attached
            } else {
                // A part with neither content nor a name (a picture message may carry one
                // beside its picture and its text) is no attachment.
                const std::string name = t.FieldAsString(2);
                if (!name.empty())
                    line = "[Attachment: " + name + "]";
                else if (!isEmptyCell(t, 3))
                    line = "[Attachment]";
                else
                    continue;
                // The part's file lies in the phone's Parts folder, named by its message and
                // part number; a part number that is not a number names no file.
                if (!t.FieldHasBytes(4) && !t.FieldIsNull(4)) {
                    MessageAttachment a;
                    a.TransferName = store.OwnText(name);
                    a.MimeType = store.OwnText(type);
                    a.PartMessage = t.FieldAsInteger(0);
                    a.PartId = t.FieldAsInteger(4);
                    if (a.PartId >= 0) {
                        files.push_back(a);
                        messages.push_back(a.PartMessage);
                    }
                }
            }
            std::string& text = texts[t.FieldAsInteger(0)];
            if (!text.empty()) text += '\n';
            text += line;
        }
        for (auto& [message, text] : texts)
            piecesOfMessage_.emplace(message, store.OwnText(std::move(text)));
        filesOfMessage_ = store.HoldAttachments(std::move(files), messages);
    }

    // The attachments of the chat service's messages, in the order of their rows.
    void readMadridAttachments(TSQLiteDatabase& db, MessageStore& store, DatabaseTables& tables) {
        auto column = [&](std::string_view name) {
            return std::string(tables.HasColumn("madrid_attachment", name) ? "" : "NULL AS ") +
                   std::string(name);
        };
        TSQLiteTable& t =
            KeepTable(store, db.GetTable("SELECT message_id,filename," + column("mime_type") + "," +
                                         column("uti_type") +
                                         " FROM madrid_attachment ORDER BY message_id,ROWID"));
        std::vector<MessageAttachment> files;
        std::vector<std::int64_t> messages;
        for (t.First(); !t.Eof(); t.Next()) {
            if (t.FieldHasBytes(0) || t.FieldIsNull(0)) continue;  // no message has that id
            MessageAttachment a;
            a.FileName = t.FieldHasBytes(1) ? t.FieldAsView(1) : store.OwnText(t.FieldAsString(1));
            // The table keeps no name of its own: the file's name stands for it.
            a.TransferName = a.FileName.substr(a.FileName.rfind('/') + 1);
            a.MimeType = t.FieldHasBytes(2) ? t.FieldAsView(2) : std::string_view();
            a.Uti = t.FieldHasBytes(3) ? t.FieldAsView(3) : std::string_view();
            files.push_back(a);
            messages.push_back(t.FieldAsInteger(0));
        }
        madridFilesOfMessage_ = store.HoldAttachments(std::move(files), messages);
    }

    MessageStore& store_;
    TSQLiteDatabase& db_;
    const bool madrid_;
    bool rowIds_ = false;    // the rows carry their ROWIDs
    bool pictures_ = false;  // picture messages: the rows carry their ids and groups
    std::string sql_;        // the query of streamed rows
    TSQLiteTable* t_ = nullptr;
    std::size_t address_ = 0, text_ = 0, flags_ = 0, date_ = 0;
    std::optional<std::size_t> isMadrid_, madridHandle_, madridFlags_;
    std::optional<std::size_t> rowId_, groupId_;
    std::size_t skipped_ = 0;
    std::unordered_map<std::int64_t, std::string_view> memberOfGroup_;
    std::unordered_map<std::int64_t, std::string_view> piecesOfMessage_;
    std::unordered_map<std::int64_t, std::span<const MessageAttachment>> filesOfMessage_;
    std::unordered_map<std::int64_t, std::span<const MessageAttachment>> madridFilesOfMessage_;
    std::unordered_map<std::int64_t, std::string_view> flagTexts_;
};

}  // namespace

std::unique_ptr<MessageRows> OpenLegacyRows(TSQLiteDatabase& db, MessageStore& store,
                                            DatabaseTables& tables, bool madrid, bool streamed) {
    return std::make_unique<LegacyRows>(db, store, tables, madrid, streamed);
}

}  // namespace quill
