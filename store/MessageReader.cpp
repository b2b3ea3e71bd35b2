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
#include "store/MessageRows.h"

namespace quill {

namespace {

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

// The display name of an address: its contact's name, or the address itself.
std::string nameOfAddress(const ContactMaps& maps, std::string_view raw) {
    std::string address;
    NormaliseNumber(raw, address);
    const TABMultiValue* contact = AttributeAddress(maps, address);
    return contact ? maps.PersonNames.Value(contact->RecordId) : address;
}

// A group chat is named by its members' own name for it, or else by their names.
std::string nameOfGroup(const ContactMaps& maps, const GroupChat& group) {
    if (!group.DisplayName.empty()) return group.DisplayName;
    std::string name;
    for (const std::string& member : group.Members) {
        if (!name.empty()) name += ", ";
        name += nameOfAddress(maps, member);
    }
    return name.empty() ? group.Key : name;
}

// Groups the rows into conversations: a group chat's messages under the chat's identifier,
// every other message by the contact its address is attributed to, or by the address.
void groupMessages(MessageStore& store, MessageRows& rows) {
    const ContactMaps& maps = store.Contacts;
    LocalTimeConverter clock;

    // First pass: the conversation of every message, numbered in the order of their first
    // messages. The same address always lands in the same conversation, so each distinct
    // address text is attributed once.
    struct NewConversation {
        std::string Key;
        std::string Name;
        std::size_t Messages;
    };
    constexpr std::uint32_t kNone = UINT32_MAX;
    std::vector<NewConversation> conversations;
    std::unordered_map<std::string, std::uint32_t, CaseInsensitiveHash, CaseInsensitiveEqual>
        conversationOfKey;
    std::unordered_map<std::string_view, std::uint32_t> conversationOfAddress;
    std::vector<std::uint32_t> conversationOfGroup(rows.Groups().size(), kNone);
    std::vector<std::uint32_t> conversationOfRow;
    conversationOfRow.reserve(rows.Count());
    auto join = [&](std::string_view key, auto&& name) {
        auto [at, added] =
            conversationOfKey.try_emplace(std::string(key), std::uint32_t(conversations.size()));
        if (added) conversations.push_back({std::string(key), name(), 0});
        ++conversations[at->second].Messages;
        conversationOfRow.push_back(at->second);
        return at->second;
    };
    std::string address, scratch;
    for (rows.First(); !rows.Eof(); rows.Next()) {
        if (const int g = rows.Group(); g >= 0) {
            std::uint32_t& c = conversationOfGroup[std::size_t(g)];
            if (c != kNone) {
                ++conversations[c].Messages;
                conversationOfRow.push_back(c);
                continue;
            }
            const GroupChat& group = rows.Groups()[std::size_t(g)];
            c = join(group.Key, [&] { return nameOfGroup(maps, group); });
            continue;
        }
        bool stable = false;
        const std::string_view raw = rows.Address(scratch, stable);
        if (stable) {
            if (auto known = conversationOfAddress.find(raw);
                known != conversationOfAddress.end()) {
                conversationOfRow.push_back(known->second);
                ++conversations[known->second].Messages;
                continue;
            }
        }
        NormaliseNumber(raw, address);
        const TABMultiValue* contact = AttributeAddress(maps, address);
        const std::string_view key = contact ? std::string_view(contact->RecordId) : address;
        const std::uint32_t c = join(key, [&] {
            if (contact) return maps.PersonNames.Value(contact->RecordId);
            return address.empty() ? std::string(kUnknownSenderName) : address;
        });
        if (stable) conversationOfAddress.emplace(raw, c);
    }

    // Second pass: each conversation joins the index at its first message with its room
    // reserved, then every message is read into its list in reading order. A failure on the
    // way keeps the conversations read up to it.
    std::unordered_map<std::string_view, std::string_view> senderNames;
    store.MessageLists.reserve(conversations.size());
    std::size_t row = 0;
    RowValues values;
    for (rows.First(); !rows.Eof(); rows.Next(), ++row) {
        const std::uint32_t c = conversationOfRow[row];
        rows.Read(values);
        TMSGItem m;
        m.Text = values.Text;
        m.Flags = values.Flags;
        m.Date = clock.ToDateTime(values.UnixTime);
        if (!values.Sender.empty() && m.Flags == "2") {
            auto [at, added] = senderNames.try_emplace(values.Sender);
            if (added) at->second = store.OwnText(nameOfAddress(maps, values.Sender));
            m.Sender = at->second;
        }
        if (c == store.MessageLists.size()) {
            NewConversation& n = conversations[c];
            TMSGItem summary = m;  // Flags of the first message, Text and Date of the last
            summary.Name = std::move(n.Name);
            summary.Sender = {};
            store.ConversationIndex.Add(std::move(n.Key), std::move(summary));
            store.MessageLists.emplace_back().reserve(n.Messages);
        }
        store.MessageLists[c].push_back(m);
    }
}

}  // namespace

const TABMultiValue* AttributeAddress(const ContactMaps& maps, std::string_view address) {
    // The contacts whose values end in the address's last four characters are its candidates;
    // the one sharing the longest ending with it wins, the first of equal ones. The only
    // candidate takes the address whatever it shares; among several, the winner must share at
    // least six characters.
    const LastFourIndex::Match m =
        maps.LastFour.Find(maps.LastFourMap, maps.MultiValueMap, address);
    if (m.candidates == 1) return m.value;
    return m.length >= 6 ? m.value : nullptr;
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

        const std::unique_ptr<MessageRows> rows = OpenMessageRows(db, store);
        if (const std::size_t skipped = rows->Skipped(); skipped > 0 && log)
            log("ReadMessages:Left out " + std::to_string(skipped) + " message" +
                (skipped == 1 ? "" : "s") + " whose cells cannot be read");
        if (rows->Count() == 0) return RebuildResult::NoMessages;
        groupMessages(store, *rows);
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
