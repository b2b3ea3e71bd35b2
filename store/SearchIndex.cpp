#include "store/SearchIndex.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "store/SearchFold.h"

namespace quill {

namespace {

// The first place of `needle` in [from, to), or nullptr. The needle is never empty.
//
// Sixteen places are tried at once for the needle's first and last byte, and only where both
// agree are the bytes between compared: the index is tens of megabytes, scanned from end to
// end for a word that is rare, and most of its places fail at once.
const char* findIn(const char* from, const char* to, std::string_view needle) {
    const std::size_t n = needle.size();
    if (std::size_t(to - from) < n) return nullptr;
    if (n == 1)
        return static_cast<const char*>(std::memchr(from, needle[0], std::size_t(to - from)));
    const char* p = from;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(needle.front()), last = _mm_set1_epi8(needle.back());
    for (; p + n - 1 + 16 <= to; p += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 1));
        auto mask = unsigned(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        for (; mask != 0; mask &= mask - 1) {
            const char* at = p + __builtin_ctz(mask);
            if (std::memcmp(at + 1, needle.data() + 1, n - 2) == 0) return at;
        }
    }
#endif
    if (std::size_t(to - p) < n) return nullptr;
    return static_cast<const char*>(memmem(p, std::size_t(to - p), needle.data(), needle.size()));
}

// The length in bytes of the UTF-8 character that begins at `at` (1 for a stray byte).
std::size_t characterLength(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    length = std::min(length, text.size() - at);
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return k;
    return length;
}

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // …

// White space and controls that would break a row or steer what shows it: the C0 and C1
// controls, the blank, and the line and paragraph separators.
bool isLineBreakOrControl(std::string_view c) {
    if (c.size() == 1) return static_cast<unsigned char>(c[0]) <= ' ' || c[0] == 0x7F;
    return (c.size() == 2 && c[0] == '\xC2' && static_cast<unsigned char>(c[1]) <= 0x9F) ||
           c == "\xE2\x80\xA8" || c == "\xE2\x80\xA9";
}

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// A date that orders: a value that is not a number counts as the oldest.
double orderable(double date) {
    return std::isnan(date) ? -HUGE_VAL : date;
}

}  // namespace

SearchQuery::SearchQuery(std::string_view text) {
    FoldForSearch(text, folded_);
}

bool SearchQuery::Matches(std::string_view text) const {
    if (Empty()) return false;
    thread_local std::string folded;
    folded.clear();
    FoldForSearch(text, folded);
    return folded.find(folded_) != std::string::npos;
}

std::optional<TextRange> SearchQuery::Find(std::string_view text) const {
    if (Empty()) return std::nullopt;
    std::string folded;
    std::vector<std::uint32_t> origins;
    FoldForSearch(text, folded, &origins);
    const std::size_t at = folded.find(folded_);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t end = at + folded_.size();
    const std::size_t last = origins[end - 1];  // the character of the match's last byte
    // The match ends where the next character folded begins, which takes the accents and
    // joiners between; at the end of the text, and inside the folding of one character ("s" in
    // "ß", which takes it whole), after its last character and the accents that follow it.
    if (end < folded.size() && origins[end] > last) return TextRange{origins[at], origins[end]};
    return TextRange{origins[at], SkipFoldedAway(text, last + characterLength(text, last))};
}

MatchSnippet SnippetAround(std::string_view text, TextRange match, std::size_t before,
                           std::size_t after) {
    match.End = std::min(match.End, text.size());
    match.Begin = std::min(match.Begin, match.End);
    // Step back `before` characters from the match and on `after` characters from its end.
    std::size_t from = match.Begin;
    for (std::size_t n = 0; from > 0 && n < before; ++n)
        do
            --from;
        while (from > 0 && isContinuation(text[from]));
    std::size_t to = match.End;
    for (std::size_t n = 0; to < text.size() && n < after; ++n)
        to += characterLength(text, to);

    MatchSnippet snippet;
    std::string& out = snippet.Text;
    if (from > 0) out += kEllipsis;
    // White space, line breaks above all, as single blanks: a row of results is one line.
    auto copy = [&](std::size_t a, std::size_t b) {
        for (std::size_t i = a; i < b;) {
            const std::size_t length = characterLength(text, i);
            const std::string_view c = text.substr(i, length);
            i += length;
            if (!isLineBreakOrControl(c))
                out.append(c);
            else if (!out.empty() && out.back() != ' ' && !out.ends_with(kEllipsis))
                out.push_back(' ');
        }
    };
    copy(from, match.Begin);
    snippet.Match.Begin = out.size();
    copy(match.Begin, match.End);
    snippet.Match.End = out.size();
    copy(match.End, to);
    if (to < text.size()) {
        if (out.size() > snippet.Match.End && out.back() == ' ') out.pop_back();
        out += kEllipsis;
    }
    return snippet;
}

std::optional<MatchSnippet> SnippetOfMatch(const SearchQuery& query, std::string_view text,
                                           std::size_t before, std::size_t after) {
    const std::optional<TextRange> match = query.Find(text);
    if (!match) return std::nullopt;
    return SnippetAround(text, *match, before, after);
}

std::optional<std::size_t> NextMatchIn(const MessageList& messages, const SearchQuery& query,
                                       std::size_t from, bool backwards) {
    const std::size_t n = messages.size();
    if (n == 0 || query.Empty()) return std::nullopt;
    if (from >= n) {  // from outside the list: from its first message, or its last
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t at = backwards ? n - 1 - k : k;
            if (query.Matches(messages[at].Text)) return at;
        }
        return std::nullopt;
    }
    // Round from `from`: its neighbour first, `from` itself last.
    for (std::size_t step = 1; step <= n; ++step) {
        const std::size_t at = backwards ? (from + n - step) % n : (from + step) % n;
        if (query.Matches(messages[at].Text)) return at;
    }
    return std::nullopt;
}

SearchResult DescribeHit(const MessageStore& store, const SearchQuery& query,
                         const SearchHit& hit) {
    const auto& entry = store.ConversationIndex[hit.Conversation];
    const TMSGItem& message = store.MessageLists.at(hit.Conversation).at(hit.Message);
    SearchResult result{entry.Key, entry.Summary.Name, message.Sender, message.Date, {}};
    // A text whose match cannot be placed (never, for a hit of this query) shows its start.
    result.Snippet = SnippetOfMatch(query, message.Text)
                         .value_or(SnippetAround(message.Text, TextRange{0, 0}, 0, 90));
    return result;
}

SearchIndex SearchIndex::Build(const MessageStore& store, const std::atomic<bool>* cancel) {
    auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    SearchIndex index;
    const std::size_t conversations = store.MessageLists.size();
    std::size_t messages = 0, bytes = 0;
    for (const MessageList& list : store.MessageLists) {
        messages += list.size();
        for (const TMSGItem& m : list)
            bytes += m.Text.size() + 1;
    }
    index.entries_.reserve(messages);
    for (std::size_t c = 0; c < conversations; ++c)
        for (std::size_t m = 0; m < store.MessageLists[c].size(); ++m)
            index.entries_.push_back(
                {std::uint32_t(c), std::uint32_t(m), orderable(store.MessageLists[c][m].Date)});
    std::sort(index.entries_.begin(), index.entries_.end(), [](const Entry& a, const Entry& b) {
        if (a.date != b.date) return a.date > b.date;
        if (a.conversation != b.conversation) return a.conversation < b.conversation;
        return a.message > b.message;
    });

    index.texts_.reserve(bytes);
    index.starts_.reserve(messages + 1);
    for (std::size_t i = 0; i < index.entries_.size(); ++i) {
        if (i % 4096 == 0 && cancelled()) return {};
        const Entry& e = index.entries_[i];
        index.starts_.push_back(index.texts_.size());
        FoldForSearch(store.MessageLists[e.conversation][e.message].Text, index.texts_);
        index.texts_.push_back('\0');
    }
    index.starts_.push_back(index.texts_.size());
    if (index.texts_.capacity() > index.texts_.size() + index.texts_.size() / 4)
        index.texts_.shrink_to_fit();  // grown by folding longer: room doubled, given back

    index.names_.reserve(conversations);
    for (std::size_t c = 0; c < store.ConversationIndex.Count(); ++c)
        index.names_.push_back(FoldForSearch(store.ConversationIndex[c].Summary.Name));
    index.byRecent_.resize(index.names_.size());
    std::iota(index.byRecent_.begin(), index.byRecent_.end(), std::size_t(0));
    std::stable_sort(index.byRecent_.begin(), index.byRecent_.end(),
                     [&](std::size_t a, std::size_t b) {
                         return orderable(store.ConversationIndex[a].Summary.Date) >
                                orderable(store.ConversationIndex[b].Summary.Date);
                     });
    return index;
}

std::size_t SearchIndex::MemoryBytes() const noexcept {
    std::size_t bytes = entries_.capacity() * sizeof(Entry) +
                        starts_.capacity() * sizeof(std::size_t) + texts_.capacity() +
                        byRecent_.capacity() * sizeof(std::size_t);
    for (const std::string& name : names_)
        bytes += sizeof(std::string) + name.capacity();
    return bytes;
}

std::vector<std::size_t> SearchIndex::MatchingConversations(const SearchQuery& query) const {
    std::vector<std::size_t> found;
    if (query.Empty()) return found;
    for (std::size_t c : byRecent_)
        if (names_[c].find(query.Folded()) != std::string::npos) found.push_back(c);
    return found;
}

SearchIndex::Run SearchIndex::Search(const SearchQuery& query) const {
    return Run(*this, query.Folded());
}

std::vector<SearchHit> SearchIndex::FindAll(const SearchQuery& query) const {
    std::vector<SearchHit> hits;
    Run run = Search(query);
    while (!run.Done())
        run.Next(hits, SIZE_MAX);
    return hits;
}

SearchIndex::Run::Run(const SearchIndex& index, std::string needle)
    : index_(&index), needle_(std::move(needle)) {
    if (needle_.empty()) at_ = index.texts_.size();  // nothing to look for
}

double SearchIndex::Run::Progress() const noexcept {
    const std::size_t size = index_->texts_.size();
    return size == 0 ? 1.0 : double(at_) / double(size);
}

std::size_t SearchIndex::Run::Next(std::vector<SearchHit>& out, std::size_t maxHits,
                                   std::size_t maxBytes) {
    const std::string& texts = index_->texts_;
    const char* const base = texts.data();
    const std::size_t size = texts.size();
    // Look as far as maxBytes, and on to the end of the message there, so that no match is
    // cut in two.
    std::size_t limit = size;
    if (maxBytes < size - at_) {
        const void* nul = std::memchr(base + at_ + maxBytes, '\0', size - at_ - maxBytes);
        limit = nul ? std::size_t(static_cast<const char*>(nul) - base) + 1 : size;
    }
    std::size_t appended = 0;
    while (appended < maxHits && at_ < limit) {
        const char* found = findIn(base + at_, base + limit, needle_);
        if (found == nullptr) {
            at_ = limit;
            break;
        }
        // The message that holds it, stepping on from the last one found: the hits come in the
        // order of the messages.
        const std::size_t offset = std::size_t(found - base);
        const std::vector<std::size_t>& starts = index_->starts_;
        while (starts[message_ + 1] <= offset)
            ++message_;
        const Entry& e = index_->entries_[message_];
        out.push_back({e.conversation, e.message, e.date});
        ++appended;
        at_ = starts[++message_];  // one hit per message: on to the next one
    }
    return appended;
}

}  // namespace quill
