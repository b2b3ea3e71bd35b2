#include "store/AddressBookReader.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/Error.h"

namespace quill {

void NormaliseNumber(std::string_view text, std::string& out) {
    // An e-mail address is an address as it stands: its hyphens and plus signs are its own.
    if (text.find('@') != std::string_view::npos) {
        out.assign(text);
        return;
    }
    // Every character is copied and the write position moves on past the ones that stay: no
    // branch per character, since this runs for every message.
    out.resize(text.size());
    char* to = out.data();
    for (char c : text) {
        *to = c;
        to += !(c == '(' || c == ')' || c == '-' || c == ' ' || c == '+');
    }
    out.resize(std::size_t(to - out.data()));
}

std::string NormaliseNumber(std::string_view text) {
    std::string out;
    NormaliseNumber(text, out);
    return out;
}

void MultiValueList::Add(std::string key, TABMultiValue value) {
    first_.try_emplace(key, entries_.size());
    entries_.push_back({std::move(key), std::move(value)});
}

const TABMultiValue* MultiValueList::Find(std::string_view key) const {
    auto it = first_.find(key);
    return it == first_.end() ? nullptr : &entries_[it->second].value;
}

std::optional<std::size_t> MultiValueList::IndexOf(std::string_view key) const {
    auto it = first_.find(key);
    if (it == first_.end()) return std::nullopt;
    return it->second;
}

void MultiValueList::Clear() noexcept {
    entries_.clear();
    first_.clear();
}

void ContactMaps::Clear() noexcept {
    LastFourMap.Clear();
    MultiValueMap.Clear();
    PersonNames.Clear();
    LastFour.Clear();
}

namespace {

// A value's key for the last-four index: its characters from the fifth-last towards the first
// (the last four are the same for every candidate of a line).
std::size_t keyLength(std::string_view v) {
    return v.size() >= 5 ? v.size() - 4 : 0;
}
char keyChar(std::string_view v, std::size_t k) {
    return v[v.size() - 5 - k];
}

// Compares the keys of two values over at most `limit` characters.
int compareKeys(std::string_view a, std::string_view b, std::size_t limit) {
    const std::size_t n = std::min({keyLength(a), keyLength(b), limit});
    for (std::size_t k = 0; k < n; ++k) {
        const auto x = static_cast<unsigned char>(keyChar(a, k)),
                   y = static_cast<unsigned char>(keyChar(b, k));
        if (x != y) return x < y ? -1 : 1;
    }
    const std::size_t la = std::min(keyLength(a), limit), lb = std::min(keyLength(b), limit);
    return la == lb ? 0 : la < lb ? -1 : 1;
}

// How many key characters two values share from the start of their keys.
std::size_t sharedKey(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(keyLength(a), keyLength(b));
    std::size_t k = 0;
    while (k < n && keyChar(a, k) == keyChar(b, k))
        ++k;
    return k;
}

}  // namespace

void LastFourIndex::Clear() noexcept {
    groups_.clear();
    entries_.clear();
    orders_.clear();
    firstOf_.clear();
}

void LastFourIndex::Build(const NameValueList& lastFour, const MultiValueList& values) {
    Clear();
    const auto& all = values.Entries();
    groups_.resize(lastFour.Count());
    std::vector<std::uint32_t> candidates;
    for (std::size_t line = 0; line < lastFour.Count(); ++line) {
        // Only the first line of a text is ever looked up.
        if (lastFour.IndexOfName(lastFour[line].name) != line) continue;
        candidates.clear();
        std::string_view ids = lastFour[line].value;
        for (;;) {
            const std::size_t dollar = ids.find('$');
            // A candidate id that the multi-values do not hold (a stale index row) is passed
            // over; the same id twice is two candidates.
            if (auto entry = values.IndexOf(ids.substr(0, dollar)))
                candidates.push_back(std::uint32_t(*entry));
            if (dollar == std::string_view::npos) break;
            ids.remove_prefix(dollar + 1);
        }
        Group& g = groups_[line];
        g.begin = entries_.size();
        g.size = candidates.size();
        std::vector<std::uint32_t> order(candidates.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = std::uint32_t(i);
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return compareKeys(all[candidates[a]].value.Value, all[candidates[b]].value.Value,
                               SIZE_MAX) < 0;
        });
        for (std::uint32_t i : order) {
            entries_.push_back(candidates[i]);
            orders_.push_back(i);
        }
        // A bottom-up tree over the sorted slice: leaf i at size + i holds i, each inner node
        // the position of the earlier candidate (on the line) of its two children.
        const std::size_t base = firstOf_.size();
        firstOf_.resize(base + 2 * g.size);
        for (std::size_t i = 0; i < g.size; ++i)
            firstOf_[base + g.size + i] = std::uint32_t(i);
        for (std::size_t i = g.size - 1; i > 0 && g.size > 1; --i) {
            const std::uint32_t l = firstOf_[base + 2 * i], r = firstOf_[base + 2 * i + 1];
            firstOf_[base + i] = orders_[g.begin + l] <= orders_[g.begin + r] ? l : r;
        }
    }
}

LastFourIndex::Match LastFourIndex::Find(const NameValueList& lastFour,
                                         const MultiValueList& values,
                                         std::string_view address) const {
    const std::string_view tail = address.size() > 4 ? address.substr(address.size() - 4) : address;
    const auto line = lastFour.IndexOfName(tail);
    if (!line || *line >= groups_.size() || groups_[*line].size == 0) return {};
    const Group& g = groups_[*line];
    const auto& all = values.Entries();
    auto value = [&](std::size_t i) -> std::string_view {
        return all[entries_[g.begin + i]].value.Value;
    };
    auto partition = [&](auto&& before) {
        std::size_t lo = 0, hi = g.size;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (before(mid))
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };
    // The longest shared key is that of a neighbour of the address's place in the order; every
    // candidate sharing that much lies in one run around it.
    const std::size_t at =
        partition([&](std::size_t i) { return compareKeys(value(i), address, SIZE_MAX) < 0; });
    std::size_t shared = 0;
    if (at > 0) shared = sharedKey(value(at - 1), address);
    if (at < g.size) shared = std::max(shared, sharedKey(value(at), address));
    std::size_t lo =
        partition([&](std::size_t i) { return compareKeys(value(i), address, shared) < 0; });
    std::size_t hi =
        partition([&](std::size_t i) { return compareKeys(value(i), address, shared) <= 0; });

    // The earliest candidate on the line within [lo, hi).
    const std::uint32_t* tree = firstOf_.data() + 2 * g.begin;
    std::uint32_t best = tree[g.size + lo];
    auto take = [&](std::uint32_t i) {
        if (orders_[g.begin + i] < orders_[g.begin + best]) best = i;
    };
    for (lo += g.size, hi += g.size; lo < hi; lo /= 2, hi /= 2) {
        if (lo & 1) take(tree[lo++]);
        if (hi & 1) take(tree[--hi]);
    }
    return {&all[entries_[g.begin + best]].value, 4 + shared, g.size};
}

namespace {

// The address book's tables are read only when they hold their rows: a view or a virtual table
// of that name would run the database author's code on every read. A missing one is left to
// its query, which says so.
void requireTable(TSQLiteDatabase& db, std::string_view name) {
    if (const std::string type = db.TableType(name); !type.empty() && type != "table")
        throw Error(std::string(name) + " is a " + type + ", not a table: not an address book");
}

void readLastFour(TSQLiteDatabase& db, NameValueList& map) {
    requireTable(db, "ABPhoneLastFour");
    TSQLiteTable t = db.GetTable(kLastFourQuery);
    if (t.Count() == 0) return;
    const std::size_t value = t.FieldIndex("value"), id = t.FieldIndex("multivalue_id");
    // The ids of each text are gathered first and the lines written once: appending to a
    // line's value in the list would copy the whole value for every row.
    std::vector<NameValueList::Line> lines;
    std::unordered_map<std::string, std::size_t, CaseInsensitiveHash, CaseInsensitiveEqual> lineOf;
    for (t.First(); !t.Eof(); t.Next()) {
        std::string v = t.FieldAsString(value);
        auto [at, added] = lineOf.try_emplace(v, lines.size());
        if (added) {
            lines.push_back({std::move(v), t.FieldAsString(id)});
        } else {
            std::string& ids = lines[at->second].value;
            ids += '$';
            ids += t.FieldAsString(id);
        }
    }
    for (NameValueList::Line& line : lines)
        map.Add(std::move(line.name), std::move(line.value));
}

void readMultiValues(TSQLiteDatabase& db, MultiValueList& map) {
    requireTable(db, "ABMultiValue");
    TSQLiteTable t = db.GetTable(kMultiValueQuery);
    if (t.Count() == 0) return;
    const std::size_t uid = t.FieldIndex("UID"), recordId = t.FieldIndex("record_id"),
                      value = t.FieldIndex("value");
    for (t.First(); !t.Eof(); t.Next())
        map.Add(t.FieldAsString(uid),
                TABMultiValue{t.FieldAsString(recordId), NormaliseNumber(t.FieldAsString(value))});
}

void readPeople(TSQLiteDatabase& db, NameValueList& names) {
    requireTable(db, "ABPerson");
    TSQLiteTable t = db.GetTable(kPersonQuery);
    if (t.Count() == 0) return;
    const std::size_t rowId = t.FieldIndex("ROWID"), first = t.FieldIndex("First"),
                      last = t.FieldIndex("Last");
    for (t.First(); !t.Eof(); t.Next())
        names.Add(t.FieldAsString(rowId), t.FieldAsString(first) + " " + t.FieldAsString(last));
}

}  // namespace

void GenerateABLists(ContactMaps& maps, const std::filesystem::path& path, const LogSink& log,
                     OpenMode mode) {
    maps.Clear();
    try {
        TSQLiteDatabase db(path, log, mode);
        readLastFour(db, maps.LastFourMap);
        readMultiValues(db, maps.MultiValueMap);
        readPeople(db, maps.PersonNames);
    } catch (const std::exception& e) {
        if (log) log(std::string("GenerateABLists:") + e.what());
    }
    // What was read, also before a failure, is what addresses are attributed by.
    maps.LastFour.Build(maps.LastFourMap, maps.MultiValueMap);
}

}  // namespace quill
