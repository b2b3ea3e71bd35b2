#include "store/AddressBookReader.h"

#include <exception>
#include <utility>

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

void MultiValueList::Clear() noexcept {
    entries_.clear();
    first_.clear();
}

void ContactMaps::Clear() noexcept {
    LastFourMap.Clear();
    MultiValueMap.Clear();
    PersonNames.Clear();
}

namespace {

void readLastFour(TSQLiteDatabase& db, NameValueList& map) {
    TSQLiteTable t = db.GetTable(kLastFourQuery);
    if (t.Count() == 0) return;
    const std::size_t value = t.FieldIndex("value"), id = t.FieldIndex("multivalue_id");
    for (t.First(); !t.Eof(); t.Next()) {
        std::string v = t.FieldAsString(value);
        std::string ids = t.FieldAsString(id);
        if (auto line = map.IndexOfName(v)) {
            map.SetValue(v, map[*line].value + "$" + ids);
        } else {
            map.Add(std::move(v), std::move(ids));
        }
    }
}

void readMultiValues(TSQLiteDatabase& db, MultiValueList& map) {
    TSQLiteTable t = db.GetTable(kMultiValueQuery);
    if (t.Count() == 0) return;
    const std::size_t uid = t.FieldIndex("UID"), recordId = t.FieldIndex("record_id"),
                      value = t.FieldIndex("value");
    for (t.First(); !t.Eof(); t.Next())
        map.Add(t.FieldAsString(uid),
                TABMultiValue{t.FieldAsString(recordId), NormaliseNumber(t.FieldAsString(value))});
}

void readPeople(TSQLiteDatabase& db, NameValueList& names) {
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
}

}  // namespace quill
