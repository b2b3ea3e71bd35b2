#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/Error.h"

namespace quill {

// How deep containers (arrays, dictionaries, sets) may nest in a property list that is read.
// The lists of a backup nest a handful of levels; libplist builds and frees its trees by
// recursion, so a list nested many thousands deep would overflow the stack.
inline constexpr std::size_t kMaxPlistNesting = 100;

// A property list that nests deeper than kMaxPlistNesting, or whose containers hold
// themselves: a crafted file, refused before it is parsed.
class PlistNestingError : public Error {
public:
    explicit PlistNestingError(const std::string& file = {})
        : Error((file.empty() ? std::string() : file + ": ") +
                "the property list nests deeper than " + std::to_string(kMaxPlistNesting) +
                " levels (a damaged or crafted file)") {}
};

// True when the bytes, read as a binary or XML property list, nest no deeper than `limit`
// containers. Bytes that are neither are within the limit (the parser refuses them).
[[nodiscard]] bool plistNestingWithin(std::span<const std::uint8_t> bytes, std::size_t limit);

// A property list tree (binary or XML) read with libplist, freed with the object.
class Plist {
public:
    Plist() = default;
    // Parses the bytes; an empty tree when they are not a property list. Throws
    // PlistNestingError for a list that nests too deep.
    explicit Plist(std::span<const std::uint8_t> bytes);
    // Reads and parses a file. Throws quill::Error when it cannot be read or parsed.
    static Plist fromFile(const std::filesystem::path& path);

    [[nodiscard]] plist_t root() const noexcept { return root_.get(); }
    [[nodiscard]] explicit operator bool() const noexcept { return root_ != nullptr; }

private:
    struct Free {
        void operator()(plist_t p) const noexcept { plist_free(p); }
    };
    std::unique_ptr<void, Free> root_;
};

// Typed looks into a tree. Each gives nothing when the node is missing or of another type.
[[nodiscard]] plist_t plistItem(plist_t dict, const char* key);
[[nodiscard]] std::optional<std::string> plistString(plist_t dict, const char* key);
[[nodiscard]] std::optional<std::string> plistData(plist_t node);
[[nodiscard]] std::optional<std::string> plistDataItem(plist_t dict, const char* key);
[[nodiscard]] std::optional<std::uint64_t> plistUnsigned(plist_t dict, const char* key);
[[nodiscard]] std::optional<bool> plistBool(plist_t dict, const char* key);
// A date as seconds since 1970-01-01 UTC.
[[nodiscard]] std::optional<std::int64_t> plistDate(plist_t dict, const char* key);

}  // namespace quill
