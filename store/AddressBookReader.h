#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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
    // The position in Entries() of the first entry of a key.
    [[nodiscard]] std::optional<std::size_t> IndexOf(std::string_view key) const;
    [[nodiscard]] std::size_t Count() const noexcept { return entries_.size(); }
    [[nodiscard]] const std::vector<Entry>& Entries() const noexcept { return entries_; }
    void Clear() noexcept;

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t, CaseInsensitiveHash, CaseInsensitiveEqual> first_;
};

// The values of each last-four line, ready for attributing an address: the candidates of a
// line (its ids that the multi-values hold, in the line's order) sorted by their characters
// from the fifth-last towards the first, so that the one sharing the longest ending with an
// address is found by binary search, and the first of equal ones by a range-minimum tree.
// The cost of a lookup grows with the logarithm of the candidates, not with their number.
class LastFourIndex {
public:
    void Build(const NameValueList& lastFour, const MultiValueList& values);
    void Clear() noexcept;

    struct Match {
        const TABMultiValue* value = nullptr;  // the first candidate of the longest shared ending
        std::size_t length = 0;  // characters shared at the end, the last four included
        std::size_t candidates = 0;
    };
    // The best candidate for a normalised address among the candidates of its last four
    // characters; no value when the line has none (or was not indexed).
    [[nodiscard]] Match Find(const NameValueList& lastFour, const MultiValueList& values,
                             std::string_view address) const;

private:
    struct Group {
        std::size_t begin = 0, size = 0;
    };
    std::vector<Group> groups_;           // by line of the last-four list
    std::vector<std::uint32_t> entries_;  // the candidates' positions in the multi-values
    std::vector<std::uint32_t> orders_;   // their places on the line
    std::vector<std::uint32_t> firstOf_;  // per group, a tree of 2 * size of the earliest
};

// The contact maps, built from the address book by GenerateABLists.
struct ContactMaps {
    // last-four text = the multi-value ids of every row with that text, joined by "$"
    NameValueList LastFourMap;
    // UID -> the multi-value
    MultiValueList MultiValueMap;
    // person ROWID = display name ("First Last", the blank always there)
    NameValueList PersonNames;
    // LastFourMap and MultiValueMap indexed for attributing addresses; GenerateABLists builds
    // it once the maps are read.
    LastFourIndex LastFour;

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
