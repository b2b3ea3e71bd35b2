#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quill {

// ASCII case folding for the name lookups of the program's lists (record names, phone digits,
// contact ids): the names are ASCII in practice, and bytes above 0x7F compare as they are.
constexpr char foldCase(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

inline bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldCase(a[i]) != foldCase(b[i])) return false;
    return true;
}

struct CaseInsensitiveHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        std::size_t h = 14695981039346656037ull;  // FNV-1a over the folded bytes
        for (char c : s)
            h = (h ^ static_cast<unsigned char>(foldCase(c))) * 1099511628211ull;
        return h;
    }
};

struct CaseInsensitiveEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return equalsIgnoreCase(a, b);
    }
};

}  // namespace quill
