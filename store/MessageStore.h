#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/CaseInsensitive.h"
#include "store/AddressBookReader.h"
#include "store/MessageAttachment.h"
#include "store/SQLiteDatabase.h"

namespace quill {

// The all-conversations value of SelectedPerson.
inline constexpr std::string_view kAllPersonKey = "AllPerson&%^$%^#*(&^";
// The text of a message whose body could not be decoded.
inline constexpr std::string_view kUnreadableMessageText = "[Unreadable message]";
// The name of the conversation of messages whose sender is not known.
inline constexpr std::string_view kUnknownSenderName = "Unknown";

// One message, or the summary of a conversation.
struct TMSGItem {
    std::string Name;       // the conversation's display name; set only in a summary
    std::string_view Text;  // the message text (UTF-8), held by the MessageStore
    // decimal text, empty when NULL; exactly "2" is a received message. Held by the MessageStore.
    std::string_view Flags;
    double Date = 0;  // local wall-clock date-time (days since 1899-12-30)
    // In a group conversation, the display name of whoever sent a received message; empty
    // otherwise. Held by the MessageStore.
    std::string_view Sender{};
    // The files the message carries, in their order in the message; their texts are held by
    // the MessageStore. The text keeps its "[Attachment: NAME]" line for each.
    std::span<const MessageAttachment> Attachments{};
};

// The conversations in the order their first messages were read, each under one key (a
// contact's record id or a normalised address; letter case ignored) with its summary record.
class ConversationList {
public:
    struct Entry {
        std::string Key;
        TMSGItem Summary;
    };

    [[nodiscard]] std::optional<std::size_t> IndexOf(std::string_view key) const;
    // Appends a conversation; the key must not be there yet. Returns its position.
    std::size_t Add(std::string key, TMSGItem summary);
    // Makes room for n conversations in all.
    void Reserve(std::size_t n);

    [[nodiscard]] std::size_t Count() const noexcept { return entries_.size(); }
    [[nodiscard]] const Entry& operator[](std::size_t i) const { return entries_.at(i); }
    [[nodiscard]] TMSGItem& Summary(std::size_t i) { return entries_.at(i).Summary; }
    [[nodiscard]] const std::vector<Entry>& Entries() const noexcept { return entries_; }
    void Clear() noexcept;

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t, CaseInsensitiveHash, CaseInsensitiveEqual> index_;
};

// The messages of one conversation in reading order.
using MessageList = std::vector<TMSGItem>;

// Everything the message reader builds, owned by whoever shows or exports it (the main window,
// the command line): the contact maps, the conversations and their messages, and the
// selection the copy command reads.
class MessageStore {
public:
    ContactMaps Contacts;
    ConversationList ConversationIndex;
    // One list per position of ConversationIndex, in the same order.
    std::vector<MessageList> MessageLists;
    // The display name of the conversation on view, or kAllPersonKey.
    std::string SelectedPerson;
    // How many messages of the last read could not be decoded and stand as
    // kUnreadableMessageText.
    std::size_t UnreadableMessages = 0;

    // Releases every conversation and message (and the texts they point into).
    void ClearConversations() noexcept;

    // Keeps a query result alive as long as the messages whose texts point into it.
    void HoldTexts(std::unique_ptr<const TSQLiteTable> table);
    // Keeps a text the store has to own itself; the view stays valid until the next clear.
    std::string_view OwnText(std::string text);
    // Keeps a table of attachments that messages point into, unmoved until the next clear, and
    // gives each message its run of rows: messages[i] is the message of table[i], and the rows
    // of one message stand next to each other.
    std::unordered_map<std::int64_t, std::span<const MessageAttachment>> HoldAttachments(
        std::vector<MessageAttachment> table, const std::vector<std::int64_t>& messages);

private:
    std::vector<std::unique_ptr<const TSQLiteTable>> textTables_;
    std::deque<std::string> ownedTexts_;
    std::vector<std::unique_ptr<const std::vector<MessageAttachment>>> attachmentTables_;
};

// Every file the store's messages carry, in reading order, each once (by the name its database
// gives it, or its message and part number): what a copy of the attachments copies.
[[nodiscard]] std::vector<MessageAttachment> AttachmentsOfMessages(const MessageStore& store);

}  // namespace quill
