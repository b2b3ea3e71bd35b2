#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/MessageStore.h"
#include "store/SQLiteDatabase.h"

namespace quill {

// A conversation of several people (a chat of the newer tables with more than one member).
struct GroupChat {
    std::string Key;                   // the chat's identifier
    std::string DisplayName;           // the name the members gave it; may be empty
    std::vector<std::string> Members;  // the members' addresses as stored
};

// The values of one message, whatever the layout of the database it came from.
struct RowValues {
    std::string_view Text;    // UTF-8
    std::string_view Flags;   // exactly "2" for a received message
    std::int64_t UnixTime{};  // seconds since 1970-01-01 UTC
    // In a group chat: the address of whoever sent a received message, as stored.
    std::string_view Sender;
    // The files the message carries, in their order in it.
    std::span<const MessageAttachment> Attachments;
};

// The messages of one database, stepped through in reading order; the grouping walks them
// twice, first for the addresses, then for the values. Every view a row hands out stays valid
// as long as the store that was given to OpenMessageRows keeps its texts.
class MessageRows {
public:
    MessageRows() = default;
    MessageRows(const MessageRows&) = delete;
    MessageRows& operator=(const MessageRows&) = delete;
    virtual ~MessageRows() = default;

    [[nodiscard]] virtual std::size_t Count() const = 0;
    virtual void First() = 0;
    [[nodiscard]] virtual bool Eof() const = 0;
    virtual void Next() = 0;

    // The address of the current row as stored, before normalising. `stable` tells that the
    // view outlives the row (otherwise it may point into `scratch`).
    [[nodiscard]] virtual std::string_view Address(std::string& scratch, bool& stable) = 0;
    // The position in Groups() of the current row's group chat, or -1 for none.
    [[nodiscard]] virtual int Group() const { return -1; }
    // Throws quill::Error when a cell cannot be read.
    virtual void Read(RowValues& values) = 0;

    // Rows left out because a cell that must be a number is not (a text date): they are not
    // among the rows stepped through, and Count does not count them.
    [[nodiscard]] virtual std::size_t Skipped() const { return 0; }

    // Steps through the rows once in reading order, calling `each` with the row current:
    // Address, Group and Read then tell that row. Rows opened to be streamed are read from the
    // database only here, one at a time, and their views last until `each` returns; the others
    // are walked as First / Next do.
    virtual void Stream(const std::function<void()>& each) {
        for (First(); !Eof(); Next())
            each();
    }

    [[nodiscard]] virtual const std::vector<GroupChat>& Groups() const {
        static const std::vector<GroupChat> none;
        return none;
    }
};

// The layouts of the message database, told apart by the tables and columns they hold.
enum class MessageSchema {
    Legacy,  // table message with address, date, text, flags
    Madrid,  // the same with the madrid_* columns of the chat service
    Modern,  // message, handle, chat and their join tables
};

// Works out the layout of an open message database. A database that fits none reads as
// Legacy, whose query then reports what is missing.
[[nodiscard]] MessageSchema DetectMessageSchema(TSQLiteDatabase& db);

// The messages of a database of that layout. The query results and the texts made on the way
// are handed to the store, which keeps them for the messages. `streamed` rows are read only by
// Stream, which holds one row of the messages at a time (the tables beside them, such as chats
// and attachments, are read whole). Throws quill::Error.
[[nodiscard]] std::unique_ptr<MessageRows> OpenMessageRows(TSQLiteDatabase& db, MessageStore& store,
                                                           bool streamed = false);

// Seconds between 1970-01-01 and 2001-01-01, the epoch of the chat service's dates.
inline constexpr std::int64_t kAppleEpochOffset = 978307200;

// A date of the newer tables as seconds since 1970: seconds since 2001 up to iOS 10, and
// nanoseconds since 2001 after it, told apart by their size.
[[nodiscard]] std::int64_t ModernDateToUnix(std::int64_t value) noexcept;

}  // namespace quill
