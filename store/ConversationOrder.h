#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "store/MessageStore.h"

namespace quill {

// The orders the conversation list can be shown in. The stored order (that of the
// conversations' first messages read) is the one the text copy of all conversations keeps.
enum class ConversationOrder {
    AsStored,  // "As stored"
    Recent,    // "Recent": newest last message first
    Name,      // "Name": by name, ignoring letter case and accents
};

// The name of an order as the list's head shows it: "As stored", "Recent", "Name".
[[nodiscard]] std::string_view ConversationOrderName(ConversationOrder order) noexcept;
// The order of a name, or none for a text that names no order (a setting written by hand).
[[nodiscard]] std::optional<ConversationOrder> ConversationOrderFromName(std::string_view name);

// The positions of the conversations in the order asked for. Conversations that the order
// puts level (the same time, names that fold alike) keep their stored order.
[[nodiscard]] std::vector<std::size_t> OrderConversations(const ConversationList& conversations,
                                                          ConversationOrder order);

// The position of the first message of a conversation, in its order, whose date is on or after
// the given date-time (local, days since 1899-12-30); none when every message is older.
[[nodiscard]] std::optional<std::size_t> FirstMessageOnOrAfter(const MessageList& messages,
                                                               double dateTime);

}  // namespace quill
