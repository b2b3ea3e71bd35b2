#include "store/ConversationOrder.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "store/SearchFold.h"

namespace quill {

std::string_view ConversationOrderName(ConversationOrder order) noexcept {
    switch (order) {
        case ConversationOrder::Recent:
            return "Recent";
        case ConversationOrder::Name:
            return "Name";
        case ConversationOrder::AsStored:
            break;
    }
    return "As stored";
}

std::optional<ConversationOrder> ConversationOrderFromName(std::string_view name) {
    for (ConversationOrder order :
         {ConversationOrder::AsStored, ConversationOrder::Recent, ConversationOrder::Name})
        if (name == ConversationOrderName(order)) return order;
    return std::nullopt;
}

std::vector<std::size_t> OrderConversations(const ConversationList& conversations,
                                            ConversationOrder order) {
    std::vector<std::size_t> positions(conversations.Count());
    std::iota(positions.begin(), positions.end(), std::size_t(0));
    if (order == ConversationOrder::Recent) {
        auto date = [&](std::size_t c) {
            const double d = conversations[c].Summary.Date;
            return std::isnan(d) ? -HUGE_VAL : d;
        };
        std::stable_sort(positions.begin(), positions.end(),
                         [&](std::size_t a, std::size_t b) { return date(a) > date(b); });
    } else if (order == ConversationOrder::Name) {
        // Folded as the search folds, so "émile" sorts with "Emma" and "Zoë" with "Zoe".
        std::vector<std::string> keys(positions.size());
        for (std::size_t c = 0; c < keys.size(); ++c)
            keys[c] = FoldForSearch(conversations[c].Summary.Name);
        std::stable_sort(positions.begin(), positions.end(),
                         [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    }
    return positions;
}

std::optional<std::size_t> FirstMessageOnOrAfter(const MessageList& messages, double dateTime) {
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (messages[i].Date >= dateTime) return i;
    return std::nullopt;
}

}  // namespace quill
