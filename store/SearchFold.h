#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// Folds a UTF-8 text for searching, so that a search ignores letter case and accents and sees
// one blank wherever the text has white space:
//
// - each character is taken through Unicode's compatibility case folding (NFKC_Casefold:
//   "É" and "é" become "é", "ß" "ss", full-width "Ａ" and half-width "ｶ" their common forms,
//   joiners, variation selectors and soft hyphens nothing), then decomposed (NFD);
// - the accents of the Latin, Greek and Cyrillic scripts (the combining diacritical marks),
//   the vowel points of Hebrew and Arabic and the Arabic tatweel are dropped, so "é" becomes
//   "e", "ё" "е", "ά" "α" and "كَتَبَ" "كتب"; what is left is composed again (NFC), so a
//   Japanese voicing mark stays with its kana: "が" and "か" are different sounds;
// - every run of white space and control characters (line breaks, tabs, no-break spaces)
//   becomes one blank, and the text neither starts nor ends with one.
//
// Each character is folded on its own, the same way in a message and in a query, so a text
// folds the same whether its accents are precomposed or follow their letters. A byte that is
// not part of well-formed UTF-8 folds to U+FFFD. The output never holds a NUL byte.
//
// The folding of every character up to U+2FFFF is worked out once, through ICU, into a table
// that the first call builds; characters above (rare ideographs, private use) stay as they are.
//
// Appends the folded text to `out`. With `origins`, appends for every byte appended to `out`
// the offset in `text` of the character it came from.
void FoldForSearch(std::string_view text, std::string& out,
                   std::vector<std::uint32_t>* origins = nullptr);

// The offset of the first character from `at` on that does not fold to nothing (an accent, a
// joiner): where a match that ends before `at` ends in the text.
[[nodiscard]] std::size_t SkipFoldedAway(std::string_view text, std::size_t at);

[[nodiscard]] inline std::string FoldForSearch(std::string_view text) {
    std::string out;
    FoldForSearch(text, out);
    return out;
}

}  // namespace quill
