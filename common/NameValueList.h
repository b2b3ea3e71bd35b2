#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/CaseInsensitive.h"

namespace quill {

// An unsorted list of name=value lines with a hashed lookup by name that ignores letter case.
// A name may stand on several lines; lookups find the first of them. Lines are only ever
// appended, changed in place or cleared all at once, so the index of a line never moves.
class NameValueList {
public:
    struct Line {
        std::string name;
        std::string value;
    };

    // Appends a line, also when a line of that name is already there.
    void Add(std::string name, std::string value);

    // Replaces the value of the first line of that name, or appends a line when there is none.
    void SetValue(std::string_view name, std::string value);

    // The index of the first line of that name.
    [[nodiscard]] std::optional<std::size_t> IndexOfName(std::string_view name) const;
    [[nodiscard]] bool Contains(std::string_view name) const {
        return IndexOfName(name).has_value();
    }
    // The value of the first line of that name; empty when there is none.
    [[nodiscard]] std::string Value(std::string_view name) const;

    [[nodiscard]] std::size_t Count() const noexcept { return lines_.size(); }
    [[nodiscard]] const Line& operator[](std::size_t i) const { return lines_.at(i); }
    [[nodiscard]] const std::vector<Line>& Lines() const noexcept { return lines_; }
    // The line as text, name "=" value.
    [[nodiscard]] std::string Text(std::size_t i) const;

    void Clear() noexcept;

private:
    std::vector<Line> lines_;
    std::unordered_map<std::string, std::size_t, CaseInsensitiveHash, CaseInsensitiveEqual> first_;
};

}  // namespace quill
