#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/MessageStore.h"

namespace quill {

// A part of a text, in bytes: [Begin, End).
struct TextRange {
    std::size_t Begin = 0;
    std::size_t End = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// What the user looks for, folded as the messages are (see FoldForSearch), so that it is
// found whatever the letter case, the accents and the white space, and taken as plain text:
// no character in it has a meaning of its own.
class SearchQuery {
public:
    explicit SearchQuery(std::string_view text);

    // Nothing to look for: the text was empty, or only blanks and marks.
    [[nodiscard]] bool Empty() const noexcept { return folded_.empty(); }
    [[nodiscard]] const std::string& Folded() const noexcept { return folded_; }

    // Whether a text holds the query. An empty query is in no text.
    [[nodiscard]] bool Matches(std::string_view text) const;
    // Where the first match lies in a text as it is, from the first byte of the first
    // character matched to the end of the last one (with any accents that follow it).
    [[nodiscard]] std::optional<TextRange> Find(std::string_view text) const;

private:
    std::string folded_;
};

// The text around a match, for one row of results: white space as single blanks, cut at
// whole characters at most `before` characters ahead of the match and `after` behind it, each
// cut shown by "…"; `Match` is where the match lies in `Text`.
struct MatchSnippet {
    std::string Text;
    TextRange Match;
};
[[nodiscard]] MatchSnippet SnippetAround(std::string_view text, TextRange match,
                                         std::size_t before = 30, std::size_t after = 60);

// The text around the first match of a query in a text (see SnippetAround); none when the
// text does not hold it.
[[nodiscard]] std::optional<MatchSnippet> SnippetOfMatch(const SearchQuery& query,
                                                         std::string_view text,
                                                         std::size_t before = 30,
                                                         std::size_t after = 60);

// The next message of a conversation that holds the query, going on from the message at
// `from` (excluded) forwards, or backwards, and round past the end; `from` itself when it is
// the only one; none when no message holds it. A `from` past the end starts before the first
// message (forwards) or after the last (backwards).
[[nodiscard]] std::optional<std::size_t> NextMatchIn(const MessageList& messages,
                                                     const SearchQuery& query, std::size_t from,
                                                     bool backwards = false);

// One message found: its place in the store it was found in, and its date.
struct SearchHit {
    std::size_t Conversation = 0;  // position in ConversationIndex (and MessageLists)
    std::size_t Message = 0;       // position in that conversation's MessageList
    double Date = 0;
    friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

// A hit as a row of results shows it: the conversation (key and name), the message's sender in
// a group chat (empty otherwise), its date and the text around the match.
struct SearchResult {
    std::string_view Key;
    std::string_view Name;
    std::string_view Sender;
    double Date = 0;
    MatchSnippet Snippet;
};
// The row of a hit of that query in that store (the store the index was built from). The views
// last as long as the store's conversations.
[[nodiscard]] SearchResult DescribeHit(const MessageStore& store, const SearchQuery& query,
                                       const SearchHit& hit);

// The folded texts of every message of one read-out, newest first, searched through as one
// block of memory. Built once per read-out from the store's conversations; it refers to them
// by position, so it belongs to that store until the next read-out and is built again then.
//
// Messages are ordered newest first; messages of the same time by the order of their
// conversations, and within one conversation the later one first.
class SearchIndex {
public:
    class Run;

    SearchIndex() = default;

    // Folds the messages and the conversations' names of a store. It only reads the store, so
    // it may run on any thread while nothing changes the store. When `cancel` turns true the
    // build stops and returns an empty index.
    [[nodiscard]] static SearchIndex Build(const MessageStore& store,
                                           const std::atomic<bool>* cancel = nullptr);

    [[nodiscard]] std::size_t MessageCount() const noexcept { return entries_.size(); }
    // The memory the index holds, in bytes.
    [[nodiscard]] std::size_t MemoryBytes() const noexcept;

    // The conversations whose name holds the query, newest last message first.
    [[nodiscard]] std::vector<std::size_t> MatchingConversations(const SearchQuery& query) const;

    // Starts a search through the messages, which hands out its hits a few at a time; the
    // index must outlive it. Several runs may go on at once, also on several threads.
    [[nodiscard]] Run Search(const SearchQuery& query) const;

    // Every hit at once, newest first.
    [[nodiscard]] std::vector<SearchHit> FindAll(const SearchQuery& query) const;

private:
    struct Entry {
        std::uint32_t conversation;
        std::uint32_t message;
        double date;
    };
    std::vector<Entry> entries_;
    // Where each message's folded text starts in texts_, and one more for the end. Every text
    // ends in a NUL byte, which no folded text or query holds, so no match runs from one
    // message into the next.
    std::vector<std::size_t> starts_;
    std::string texts_;
    std::vector<std::string> names_;     // the conversations' names, folded
    std::vector<std::size_t> byRecent_;  // the conversations, newest last message first
};

// A search under way: the hits come newest first, as many at a time as the caller asks, so
// that the first ones can be shown while the later ones are gathered.
class SearchIndex::Run {
public:
    // Appends up to `maxHits` further hits to `out`, looking through about `maxBytes` more of
    // the folded texts at most, and returns how many it appended.
    std::size_t Next(std::vector<SearchHit>& out, std::size_t maxHits,
                     std::size_t maxBytes = SIZE_MAX);
    [[nodiscard]] bool Done() const noexcept { return at_ >= index_->texts_.size(); }
    // How much of the index has been looked through, from 0 to 1.
    [[nodiscard]] double Progress() const noexcept;

private:
    friend class SearchIndex;
    Run(const SearchIndex& index, std::string needle);

    const SearchIndex* index_;
    std::string needle_;
    std::size_t at_ = 0;       // the next byte of texts_ to look at
    std::size_t message_ = 0;  // the message that holds at_
};

}  // namespace quill
