#include "store/MessageReader.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/DateText.h"

namespace quill {

namespace {

// How many characters a contact's value and the address share at their ends: the last four
// count without a look (they found the candidate), then the two are compared from their
// fifth-last characters towards their starts until the first difference.
std::size_t matchLength(std::string_view value, std::string_view address) {
    std::size_t length = 4;
    if (value.size() < 5 || address.size() < 5) return length;
    std::size_t i = value.size() - 5, j = address.size() - 5;
    for (;;) {
        if (value[i] != address[j]) break;
        ++length;
        if (i == 0 || j == 0) break;
        --i;
        --j;
    }
    return length;
}

// A conversation's summary shows the text and the date of its last message read.
void takeLastMessages(MessageStore& store) {
    for (std::size_t c = 0; c < store.MessageLists.size(); ++c) {
        if (store.MessageLists[c].empty()) continue;
        const TMSGItem& last = store.MessageLists[c].back();
        TMSGItem& summary = store.ConversationIndex.Summary(c);
        summary.Text = last.Text;
        summary.Date = last.Date;
    }
}

}  // namespace

const TABMultiValue* AttributeAddress(const ContactMaps& maps, std::string_view address) {
    const std::string_view tail = address.size() > 4 ? address.substr(address.size() - 4) : address;
    const auto line = maps.LastFourMap.IndexOfName(tail);
    if (!line) return nullptr;

    // A candidate id that the multi-values do not hold (a stale index row) is passed over; the
    // rules below count only the candidates that are there.
    std::string_view ids = maps.LastFourMap[*line].value;
    const TABMultiValue* best = nullptr;
    std::size_t bestLength = 0, candidates = 0;
    for (;;) {
        const std::size_t dollar = ids.find('$');
        const TABMultiValue* r = maps.MultiValueMap.Find(ids.substr(0, dollar));
        if (r != nullptr) {
            ++candidates;
            const std::size_t length = matchLength(r->Value, address);
            if (best == nullptr || length > bestLength) {
                best = r;
                bestLength = length;
            }
        }
        if (dollar == std::string_view::npos) break;
        ids.remove_prefix(dollar + 1);
    }
    if (candidates == 1) return best;  // the only contact with that tail takes the address
    return bestLength >= 6 ? best : nullptr;
}

RebuildResult GenerateSMSIndexPanel(MessageStore& store, const std::filesystem::path& messagePath,
                                    const std::optional<std::filesystem::path>& addressBookPath,
                                    const LogSink& log, OpenMode mode) {
    std::error_code ec;
    if (!std::filesystem::exists(messagePath, ec)) return RebuildResult::NoDatabase;

    TSQLiteDatabase db(messagePath, log, mode);
    try {
        if (addressBookPath) {
            GenerateABLists(store.Contacts, *addressBookPath, log, mode);
        } else {
            store.Contacts.Clear();
        }
        store.ClearConversations();

        auto owned = std::make_unique<TSQLiteTable>(db.GetTable(kMessageQuery));
        TSQLiteTable& t = *owned;
        store.HoldTexts(std::move(owned));
        if (t.Count() == 0) return RebuildResult::NoMessages;

        const std::size_t addressColumn = t.FieldIndex("address"),
                          textColumn = t.FieldIndex("text"), flagsColumn = t.FieldIndex("flags"),
                          dateColumn = t.FieldIndex("date");
        const ContactMaps& maps = store.Contacts;
        LocalTimeConverter clock;
        // Flags take a handful of values: each is turned into text once.
        std::unordered_map<std::int64_t, std::string_view> flagTexts;
        auto flagsText = [&](const TSQLiteTable& table, std::size_t column) -> std::string_view {
            if (table.FieldIsNull(column)) return {};
            if (table.FieldHasBytes(column)) return table.FieldAsView(column);
            if (table.Kind(column) != ColumnKind::Integer)
                return store.OwnText(table.FieldAsString(column));
            const std::int64_t value = table.FieldAsInteger(column);
            auto it = flagTexts.find(value);
            if (it == flagTexts.end())
                it = flagTexts.emplace(value, store.OwnText(std::to_string(value))).first;
            return it->second;
        };
        auto readItem = [&](TMSGItem& m) {
            m.Text = t.FieldHasBytes(textColumn) || t.FieldIsNull(textColumn)
                         ? t.FieldAsView(textColumn)
                         : store.OwnText(t.FieldAsString(textColumn));
            m.Flags = flagsText(t, flagsColumn);
            m.Date = clock.ToDateTime(t.FieldAsInteger(dateColumn));
        };

        // First pass: the conversation of every message, numbered in the order of their first
        // messages. The same address always lands in the same conversation, so each distinct
        // address text is attributed once.
        struct NewConversation {
            std::string Key;
            std::string Name;
            std::size_t FirstRow;
            std::size_t Messages;
        };
        std::vector<NewConversation> conversations;
        std::unordered_map<std::string, std::uint32_t, CaseInsensitiveHash, CaseInsensitiveEqual>
            conversationOfKey;
        std::unordered_map<std::string_view, std::uint32_t> conversationOfAddress;
        std::vector<std::uint32_t> conversationOfRow;
        conversationOfRow.reserve(t.Count());
        std::string address;
        std::size_t row = 0;
        for (t.First(); !t.Eof(); t.Next(), ++row) {
            const bool hasBytes = t.FieldHasBytes(addressColumn);
            const std::string_view raw = hasBytes ? t.FieldAsView(addressColumn) : "";
            if (hasBytes) {
                if (auto known = conversationOfAddress.find(raw);
                    known != conversationOfAddress.end()) {
                    conversationOfRow.push_back(known->second);
                    ++conversations[known->second].Messages;
                    continue;
                }
                NormaliseNumber(raw, address);
            } else {
                NormaliseNumber(t.FieldAsString(addressColumn), address);
            }

            const TABMultiValue* contact = AttributeAddress(maps, address);
            const std::string_view key = contact ? std::string_view(contact->RecordId) : address;
            auto [at, added] = conversationOfKey.try_emplace(std::string(key),
                                                             std::uint32_t(conversations.size()));
            if (added)
                conversations.push_back(
                    {std::string(key),
                     contact ? maps.PersonNames.Value(contact->RecordId) : address, row, 0});
            const std::uint32_t c = at->second;
            ++conversations[c].Messages;
            conversationOfRow.push_back(c);
            if (hasBytes) conversationOfAddress.emplace(raw, c);
        }

        // Second pass: each conversation joins the index at its first message with its room
        // reserved, then every message is read into its list in reading order. A failure on the
        // way keeps the conversations read up to it.
        store.MessageLists.reserve(conversations.size());
        row = 0;
        for (t.First(); !t.Eof(); t.Next(), ++row) {
            const std::uint32_t c = conversationOfRow[row];
            TMSGItem m;
            readItem(m);
            if (c == store.MessageLists.size()) {
                NewConversation& n = conversations[c];
                TMSGItem summary = m;  // Flags of the first message, Text and Date of the last
                summary.Name = std::move(n.Name);
                store.ConversationIndex.Add(std::move(n.Key), std::move(summary));
                store.MessageLists.emplace_back().reserve(n.Messages);
            }
            store.MessageLists[c].push_back(m);
        }
        takeLastMessages(store);
        store.SelectedPerson = kAllPersonKey;
        return RebuildResult::Listed;
    } catch (const std::exception& e) {
        takeLastMessages(store);
        if (log) log(std::string("GenerateSMSIndexPanel:") + e.what());
        return RebuildResult::Failed;
    }
}

}  // namespace quill
