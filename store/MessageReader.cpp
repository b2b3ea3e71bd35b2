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
// The name of a conversation of one address: its contact's, else the address itself, and
// "Unknown" for messages that name no one.
std::string nameOfAddressRow(const ContactMaps& maps, const TABMultiValue* contact,
                             const std::string& address) {
    if (contact) return maps.PersonNames.Value(contact->RecordId);
    return address.empty() ? std::string(kUnknownSenderName) : address;
}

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
// A row's message without its sender, whose name each reader looks up its own way.
TMSGItem messageOf(const RowValues& values, LocalTimeConverter& clock) {
    TMSGItem m;
    m.Text = values.Text;
    m.Flags = values.Flags;
    m.Date = clock.ToDateTime(values.UnixTime);
    m.Attachments = values.Attachments;
    return m;
}

// The conversation of each address text met so far, in one flat table whose keys lie together:
// it is asked once per message, and a table of scattered nodes would miss the cache each time.
class AddressTable {
public:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    [[nodiscard]] std::uint32_t find(std::string_view address) const {
        if (slots_.empty()) return kNone;
        const std::size_t hash = std::hash<std::string_view>{}(address);
        for (std::size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& s = slots_[i];
            if (s.conversation == kNone) return kNone;
            if (s.hash == hash && keyOf(s) == address) return s.conversation;
        }
    }
    void add(std::string_view address, std::uint32_t conversation) {
        if (2 * (count_ + 1) > slots_.size()) grow();
        place({std::hash<std::string_view>{}(address), keys_.size(), std::uint32_t(address.size()),
               conversation});
        keys_.append(address);
        ++count_;
    }

private:
    struct Slot {
        std::size_t hash = 0;
        std::size_t key = 0;  // where its text starts in keys_
        std::uint32_t size = 0;
        std::uint32_t conversation = kNone;
    };
    [[nodiscard]] std::string_view keyOf(const Slot& s) const {
        return std::string_view(keys_).substr(s.key, s.size);
    }
    void place(const Slot& slot) {
        std::size_t i = slot.hash & (slots_.size() - 1);
        while (slots_[i].conversation != kNone)
            i = (i + 1) & (slots_.size() - 1);
        slots_[i] = slot;
    }
    void grow() {
        std::vector<Slot> old(std::max<std::size_t>(64, 2 * slots_.size()));
        old.swap(slots_);
        for (const Slot& s : old)
            if (s.conversation != kNone) place(s);
    }
    std::vector<Slot> slots_;
    std::string keys_;
    std::size_t count_ = 0;
};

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
    AddressTable conversationOfAddress;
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
            if (const std::uint32_t known = conversationOfAddress.find(raw);
                known != AddressTable::kNone) {
                conversationOfRow.push_back(known);
                ++conversations[known].Messages;
                continue;
            }
        }
        NormaliseNumber(raw, address);
        const TABMultiValue* contact = AttributeAddress(maps, address);
        const std::string_view key = contact ? std::string_view(contact->RecordId) : address;
        const std::uint32_t c = join(key, [&] { return nameOfAddressRow(maps, contact, address); });
        if (stable) conversationOfAddress.add(raw, c);
    }

    // Second pass: each conversation joins the index at its first message with its room
    // reserved, then every message is read into its list in reading order. A failure on the
    // way keeps the conversations read up to it.
    std::unordered_map<std::string_view, std::string_view> senderNames;
    store.ConversationIndex.Reserve(conversations.size());
    store.MessageLists.reserve(conversations.size());
    std::size_t row = 0;
    RowValues values;
    for (rows.First(); !rows.Eof(); rows.Next(), ++row) {
        const std::uint32_t c = conversationOfRow[row];
        rows.Read(values);
        TMSGItem m = messageOf(values, clock);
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
            summary.Attachments = {};
            store.ConversationIndex.Add(std::move(n.Key), std::move(summary));
            store.MessageLists.emplace_back().reserve(n.Messages);
        }
        store.MessageLists[c].push_back(m);
    }
}

// A hash for string keys that also finds them by a view, without making a string.
struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

// The grouping of groupMessages in one pass: a conversation is numbered when its first message
// comes, which is the order the two passes give them.
void streamMessages(MessageStore& store, MessageRows& rows,
                    const std::function<void(std::size_t, std::string_view)>& opened,
                    const std::function<void(std::size_t, const TMSGItem&)>& each) {
    const ContactMaps& maps = store.Contacts;
    LocalTimeConverter clock;
    constexpr std::uint32_t kNone = UINT32_MAX;
    std::uint32_t count = 0;
    std::unordered_map<std::string, std::uint32_t, CaseInsensitiveHash, CaseInsensitiveEqual>
        conversationOfKey;
    // Addresses and senders as stored: the rows' views do not outlive them, so these own theirs.
    AddressTable conversationOfAddress;
    std::unordered_map<std::string, std::string_view, ViewHash, std::equal_to<>> senderNames;
    std::vector<std::uint32_t> conversationOfGroup(rows.Groups().size(), kNone);
    auto join = [&](std::string_view key, auto&& name) {
        auto [at, added] = conversationOfKey.try_emplace(std::string(key), count);
        if (added) opened(count++, name());
        return at->second;
    };
    std::string address, scratch;
    RowValues values;
    rows.Stream([&] {
        std::uint32_t c = kNone;
        if (const int g = rows.Group(); g >= 0) {
            c = conversationOfGroup[std::size_t(g)];
            if (c == kNone) {
                const GroupChat& group = rows.Groups()[std::size_t(g)];
                c = conversationOfGroup[std::size_t(g)] =
                    join(group.Key, [&] { return nameOfGroup(maps, group); });
            }
        } else {
            bool stable = false;
            const std::string_view raw = rows.Address(scratch, stable);
            if (const std::uint32_t known = conversationOfAddress.find(raw); known != kNone) {
                c = known;
            } else {
                NormaliseNumber(raw, address);
                const TABMultiValue* contact = AttributeAddress(maps, address);
                const std::string_view key =
                    contact ? std::string_view(contact->RecordId) : address;
                c = join(key, [&] { return nameOfAddressRow(maps, contact, address); });
                conversationOfAddress.add(raw, c);
            }
        }
        rows.Read(values);
        TMSGItem m = messageOf(values, clock);
        if (!values.Sender.empty() && m.Flags == "2") {
            auto at = senderNames.find(values.Sender);
            if (at == senderNames.end())
                at = senderNames
                         .emplace(std::string(values.Sender),
                                  store.OwnText(nameOfAddress(maps, values.Sender)))
                         .first;
            m.Sender = at->second;
        }
        each(c, m);
    });
}

// Says how many rows were left out because their cells cannot be read.
void logSkippedRows(const MessageRows& rows, const LogSink& log) {
    if (const std::size_t skipped = rows.Skipped(); skipped > 0 && log)
        log("ReadMessages:Left out " + std::to_string(skipped) + " message" +
            (skipped == 1 ? "" : "s") + " whose cells cannot be read");
}

// Reads the contacts (none without an address book) and empties the conversations.
void startReading(MessageStore& store, const std::optional<std::filesystem::path>& addressBookPath,
                  const LogSink& log, OpenMode mode) {
    if (addressBookPath) {
        GenerateABLists(store.Contacts, *addressBookPath, log, mode);
    } else {
        store.Contacts.Clear();
    }
    store.ClearConversations();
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
        startReading(store, addressBookPath, log, mode);

        const std::unique_ptr<MessageRows> rows = OpenMessageRows(db, store);
        logSkippedRows(*rows, log);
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

RebuildResult StreamSMSMessages(
    MessageStore& store, const std::filesystem::path& messagePath,
    const std::optional<std::filesystem::path>& addressBookPath, const LogSink& log, OpenMode mode,
    const std::function<void(std::size_t, std::string_view name)>& opened,
    const std::function<void(std::size_t, const TMSGItem&)>& each) {
    std::error_code ec;
    if (!std::filesystem::exists(messagePath, ec)) return RebuildResult::NoDatabase;

    TSQLiteDatabase db(messagePath, log, mode);
    try {
        startReading(store, addressBookPath, log, mode);
        const std::unique_ptr<MessageRows> rows = OpenMessageRows(db, store, true);
        bool any = false;
        streamMessages(store, *rows, opened, [&](std::size_t c, const TMSGItem& m) {
            any = true;
            each(c, m);
        });
        logSkippedRows(*rows, log);
        if (!any) return RebuildResult::NoMessages;
        store.SelectedPerson = kAllPersonKey;
        return RebuildResult::Listed;
    } catch (const std::exception& e) {
        if (log) log(std::string("GenerateSMSIndexPanel:") + e.what());
        return RebuildResult::Failed;
    }
}

}  // namespace quill
