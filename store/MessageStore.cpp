#include "store/MessageStore.h"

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
}

void MessageStore::HoldTexts(std::unique_ptr<const TSQLiteTable> table) {
    textTables_.push_back(std::move(table));
}

std::string_view MessageStore::OwnText(std::string text) {
    return ownedTexts_.emplace_back(std::move(text));
}

}  // namespace quill
