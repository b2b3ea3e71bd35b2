#include "store/MessageStore.h"

#include <set>
#include <string>
#include <utility>

namespace quill {

std::optional<std::size_t> ConversationList::IndexOf(std::string_view key) const {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

std::size_t ConversationList::Add(std::string key, TMSGItem summary) {
    const std::size_t position = entries_.size();
    index_.try_emplace(key, position);
    entries_.push_back({std::move(key), std::move(summary)});
    return position;
}

void ConversationList::Reserve(std::size_t n) {
    entries_.reserve(n);
    index_.reserve(n);
}

void ConversationList::Clear() noexcept {
    entries_.clear();
    index_.clear();
}

void MessageStore::ClearConversations() noexcept {
    ConversationIndex.Clear();
    MessageLists.clear();
    UnreadableMessages = 0;
    textTables_.clear();
    ownedTexts_.clear();
    attachmentTables_.clear();
}

void MessageStore::HoldTexts(std::unique_ptr<const TSQLiteTable> table) {
    textTables_.push_back(std::move(table));
}

std::string_view MessageStore::OwnText(std::string text) {
    return ownedTexts_.emplace_back(std::move(text));
}

}  // namespace quill

namespace quill {

std::vector<MessageAttachment> AttachmentsOfMessages(const MessageStore& store) {
    std::vector<MessageAttachment> all;
    std::set<std::string, std::less<>> seen;
    for (const MessageList& list : store.MessageLists)
        for (const TMSGItem& m : list)
            for (const MessageAttachment& a : m.Attachments) {
                std::string key =
                    a.IsPart() ? std::to_string(a.PartMessage) + "-" + std::to_string(a.PartId)
                               : "~" + std::string(a.FileName);
                if (seen.insert(std::move(key)).second) all.push_back(a);
            }
    return all;
}

std::unordered_map<std::int64_t, std::span<const MessageAttachment>> MessageStore::HoldAttachments(
    std::vector<MessageAttachment> table, const std::vector<std::int64_t>& messages) {
    const std::vector<MessageAttachment>& held = *attachmentTables_.emplace_back(
        std::make_unique<const std::vector<MessageAttachment>>(std::move(table)));
    std::unordered_map<std::int64_t, std::span<const MessageAttachment>> runs;
    for (std::size_t i = 0; i < held.size();) {
        std::size_t end = i + 1;
        while (end < held.size() && messages[end] == messages[i])
            ++end;
        runs.emplace(messages[i], std::span(held).subspan(i, end - i));
        i = end;
    }
    return runs;
}

}  // namespace quill
