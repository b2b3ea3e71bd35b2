#include "store/MessageReader.h"

#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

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
                                    const SQLiteLogSink& log, OpenMode mode) {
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
        std::string address;
        store.MessageLists.reserve(64);

        for (t.First(); !t.Eof(); t.Next()) {
            if (t.FieldHasBytes(addressColumn)) {
                NormaliseNumber(t.FieldAsView(addressColumn), address);
            } else {
                NormaliseNumber(t.FieldAsString(addressColumn), address);
            }

            TMSGItem m;
            m.Text = t.FieldHasBytes(textColumn) || t.FieldIsNull(textColumn)
                         ? t.FieldAsView(textColumn)
                         : store.OwnText(t.FieldAsString(textColumn));
            m.Flags = flagsText(t, flagsColumn);
            m.Date = clock.ToDateTime(t.FieldAsInteger(dateColumn));

            const TABMultiValue* contact = AttributeAddress(maps, address);
            const std::string_view key = contact ? std::string_view(contact->RecordId) : address;

            if (auto c = store.ConversationIndex.IndexOf(key)) {
                TMSGItem& summary = store.ConversationIndex.Summary(*c);
                summary.Text = m.Text;
                summary.Date = m.Date;
                store.MessageLists[*c].push_back(std::move(m));
            } else {
                TMSGItem first = m;  // the list's record; the summary is a record of its own
                m.Name = contact ? maps.PersonNames.Value(contact->RecordId) : address;
                store.ConversationIndex.Add(std::string(key), std::move(m));
                store.MessageLists.emplace_back().push_back(std::move(first));
            }
        }
        store.SelectedPerson = kAllPersonKey;
        return RebuildResult::Listed;
    } catch (const std::exception& e) {
        if (log) log(std::string("GenerateSMSIndexPanel:") + e.what());
        return RebuildResult::Failed;
    }
}

}  // namespace quill
