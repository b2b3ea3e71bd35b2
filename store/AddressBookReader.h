#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/CaseInsensitive.h"
#include "common/NameValueList.h"
#include "store/SQLiteDatabase.h"

namespace quill {

// Removes every "(", ")", "-", " " and "+" from a phone number; nothing else changes. An e-mail
// address (any text with an "@") is kept exactly as it is. The second form reuses the caller's
// buffer.
[[nodiscard]] std::string NormaliseNumber(std::string_view text);
void NormaliseNumber(std::string_view text, std::string& out);

// One value of the address book (a phone number, an e-mail address, ...).
struct TABMultiValue {
    std::string RecordId;  // the ROWID of the person it belongs to, as decimal text
    std::string Value;     // the value, normalised
};

// The multi-values in reading order, each under its UID; a lookup finds the first entry of a
// key, letter case ignored.
class MultiValueList {
public:
    struct Entry {
        std::string key;
        TABMultiValue value;
    };

    void Add(std::string key, TABMultiValue value);
    [[nodiscard]] const TABMultiValue* Find(std::string_view key) const;
    [[nodiscard]] std::size_t Count() const noexcept { return entries_.size(); }
    [[nodiscard]] const std::vector<Entry>& Entries() const noexcept { return entries_; }
    void Clear() noexcept;

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t, CaseInsensitiveHash, CaseInsensitiveEqual> first_;
};

// The contact maps, built from the address book by GenerateABLists.
struct ContactMaps {
    // last-four text = the multi-value ids of every row with that text, joined by "$"
    NameValueList LastFourMap;
    // UID -> the multi-value
    MultiValueList MultiValueMap;
    // person ROWID = display name ("First Last", the blank always there)
    NameValueList PersonNames;

    void Clear() noexcept;
};

// The statements the reader runs, exactly as the device's address book is queried.
inline constexpr std::string_view kLastFourQuery =
    "SELECT multivalue_id, value FROM ABPhoneLastFour";
inline constexpr std::string_view kMultiValueQuery =
    "SELECT UID, record_id,value  FROM ABMultiValue";
inline constexpr std::string_view kPersonQuery = "SELECT ROWID,First,Last FROM ABPerson";

// Empties the maps and fills them from the address book at path. Raises nothing: a failure is
// logged as "GenerateABLists:" + message, and the maps keep what was filled before it.
void GenerateABLists(ContactMaps& maps, const std::filesystem::path& path, const LogSink& log,
                     OpenMode mode = OpenMode::CreateIfMissing);

}  // namespace quill
