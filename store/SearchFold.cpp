#include "store/SearchFold.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>

#include "common/Error.h"

namespace quill {

namespace {

// The characters whose folding the table holds; those above fold to themselves.
constexpr char32_t kTableEnd = 0x30000;
constexpr char32_t kReplacement = 0xFFFD;

// Marks that only accent or point a letter, dropped by the search.
bool isDroppedMark(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F)     // combining diacritical marks
           || (c >= 0x1AB0 && c <= 0x1AFF)  // their extension
           || (c >= 0x1DC0 && c <= 0x1DFF)  // their supplement
           || (c >= 0xFE20 && c <= 0xFE2F)  // combining half marks
           || (c >= 0x0591 && c <= 0x05BD) || c == 0x05BF || c == 0x05C1 || c == 0x05C2 ||
           c == 0x05C4 || c == 0x05C5 || c == 0x05C7  // Hebrew points and accents
           || (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) || c == 0x0670 ||
           c == 0x0640  // Arabic vowel signs, superscript alef, tatweel
           || (c >= 0x06D6 && c <= 0x06DC) || (c >= 0x06DF && c <= 0x06E4) || c == 0x06E7 ||
           c == 0x06E8 || (c >= 0x06EA && c <= 0x06ED);  // Quranic annotation marks
}

bool isBlank(char32_t c) {
    return u_isUWhiteSpace(UChar32(c)) || u_charType(UChar32(c)) == U_CONTROL_CHAR;
}

// Tags and the variation selectors' supplement, above the table: ignorable, like those below.
bool isIgnorableAboveTable(char32_t c) {
    return c >= 0xE0000 && c <= 0xE0FFF;
}

void appendUtf8(std::string& out, char32_t c) {
    char bytes[4];
    std::size_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(bytes), n, 4, UChar32(c), error);
    if (error) return;
    out.append(bytes, n);
}

// The folded UTF-8 of every character below kTableEnd, one after another in `pool`; a
// character's lies between its start and the next one's. White space folds to one blank.
class FoldTable {
public:
    FoldTable() : start_(kTableEnd + 1) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* caseFold = icu::Normalizer2::getNFKCCasefoldInstance(status);
        const icu::Normalizer2* decompose = icu::Normalizer2::getNFDInstance(status);
        const icu::Normalizer2* compose = icu::Normalizer2::getNFCInstance(status);
        if (U_FAILURE(status)) throw Error("Cannot load the Unicode tables of the search");
        pool_.reserve(kTableEnd * 3);
        for (char32_t c = 0; c < kTableEnd; ++c) {
            start_[c] = std::uint32_t(pool_.size());
            fold(c, *caseFold, *decompose, *compose);
        }
        start_[kTableEnd] = std::uint32_t(pool_.size());
    }

    [[nodiscard]] std::string_view Fold(char32_t c) const {
        return std::string_view(pool_).substr(start_[c], start_[c + 1] - start_[c]);
    }

private:
    void fold(char32_t c, const icu::Normalizer2& caseFold, const icu::Normalizer2& decompose,
              const icu::Normalizer2& compose) {
        if (c >= 0xD800 && c <= 0xDFFF) {  // surrogates never stand alone in UTF-8
            appendUtf8(pool_, kReplacement);
            return;
        }
        if (u_charType(UChar32(c)) == U_UNASSIGNED) {
            appendUtf8(pool_, c);
            return;
        }
        if (isBlank(c)) {
            pool_.push_back(' ');
            return;
        }
        // Most characters (the ideographs above all) neither fold nor decompose: asked by their
        // properties, which is quicker than normalising each.
        icu::UnicodeString decomposition;
        if (!u_hasBinaryProperty(UChar32(c), UCHAR_CHANGES_WHEN_NFKC_CASEFOLDED) &&
            !decompose.getDecomposition(UChar32(c), decomposition) && !isDroppedMark(c)) {
            appendUtf8(pool_, c);
            return;
        }
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString one{UChar32(c)};
        const icu::UnicodeString folded =
            decompose.normalize(caseFold.normalize(one, status), status);
        if (U_FAILURE(status)) {
            appendUtf8(pool_, c);
            return;
        }
        icu::UnicodeString kept;
        for (int32_t i = 0; i < folded.length();) {
            const UChar32 part = folded.char32At(i);
            i += U16_LENGTH(part);
            if (!isDroppedMark(char32_t(part))) kept.append(part);
        }
        // The marks that stay join their letters again: "が" stays one character, which "か"
        // does not match.
        kept = compose.normalize(kept, status);
        if (U_FAILURE(status)) return;
        for (int32_t i = 0; i < kept.length();) {
            const UChar32 part = kept.char32At(i);
            i += U16_LENGTH(part);
            if (isBlank(char32_t(part)))
                pool_.push_back(' ');
            else
                appendUtf8(pool_, char32_t(part));
        }
    }

    std::vector<std::uint32_t> start_;
    std::string pool_;
};

const FoldTable& foldTable() {
    static const FoldTable table;
    return table;
}

// ASCII by a table of its own: letters to lower case, white space and controls to a blank.
constexpr std::array<char, 128> kAsciiFold = [] {
    std::array<char, 128> fold{};
    for (int c = 0; c < 128; ++c)
        fold[std::size_t(c)] = c >= 'A' && c <= 'Z'    ? char(c + 32)
                               : c <= ' ' || c == 0x7F ? ' '
                                                       : char(c);
    return fold;
}();

// The character at `at` and its length in bytes; U+FFFD and 1 for a byte that does not begin
// a well-formed character.
char32_t decode(std::string_view text, std::size_t at, std::size_t& length) {
    UChar32 c = 0;
    int32_t i = int32_t(at);
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, int32_t(text.size()), c);
    length = std::size_t(i) - at;
    if (c < 0) {
        length = 1;
        return kReplacement;
    }
    return char32_t(c);
}

// Folds with the origin of every byte: the slower road, taken for the few texts whose match
// is to be shown.
void foldWithOrigins(std::string_view text, std::string& out, std::vector<std::uint32_t>& origins) {
    const std::size_t begin = out.size();
    bool afterBlank = true;  // a leading blank is dropped
    auto put = [&](char c, std::size_t from) {
        if (c == ' ') {
            if (afterBlank) return;
            afterBlank = true;
        } else {
            afterBlank = false;
        }
        out.push_back(c);
        origins.push_back(std::uint32_t(from));
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            put(kAsciiFold[byte], i);
            ++i;
            continue;
        }
        std::size_t length = 0;
        const char32_t c = decode(text, i, length);
        if (c < kTableEnd) {
            for (char b : foldTable().Fold(c))
                put(b, i);
        } else if (!isIgnorableAboveTable(c)) {
            for (char b : text.substr(i, length))
                put(b, i);
        }
        i += length;
    }
    if (out.size() > begin && out.back() == ' ') {  // nor a trailing one
        out.pop_back();
        origins.pop_back();
    }
}

}  // namespace

void FoldForSearch(std::string_view text, std::string& out, std::vector<std::uint32_t>* origins) {
    if (origins != nullptr) return foldWithOrigins(text, out, *origins);
    // Written in place into room made ahead: at least one byte for every byte of the text still
    // to fold, which ASCII never outgrows; a longer folding makes more room first.
    const std::size_t begin = out.size(), n = text.size();
    out.resize(begin + n);
    std::size_t w = begin;
    bool afterBlank = true;  // a leading blank is dropped
    for (std::size_t i = 0; i < n;) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            const char f = kAsciiFold[byte];
            if (f != ' ') {
                out[w++] = f;
                afterBlank = false;
            } else if (!afterBlank) {
                out[w++] = ' ';
                afterBlank = true;
            }
            ++i;
            continue;
        }
        std::size_t length = 0;
        const char32_t c = decode(text, i, length);
        std::string_view folded = c < kTableEnd              ? foldTable().Fold(c)
                                  : isIgnorableAboveTable(c) ? std::string_view()
                                                             : text.substr(i, length);
        i += length;
        if (w + folded.size() + (n - i) > out.size()) out.resize(w + folded.size() + (n - i));
        for (char f : folded) {
            if (f != ' ') {
                out[w++] = f;
                afterBlank = false;
            } else if (!afterBlank) {
                out[w++] = ' ';
                afterBlank = true;
            }
        }
    }
    if (w > begin && out[w - 1] == ' ') --w;  // nor a trailing one
    out.resize(w);
}

std::size_t SkipFoldedAway(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) break;  // ASCII always folds to something
        std::size_t length = 0;
        const char32_t c = decode(text, at, length);
        const bool away = c < kTableEnd ? foldTable().Fold(c).empty() : isIgnorableAboveTable(c);
        if (!away) break;
        at += length;
    }
    return at;
}

}  // namespace quill
