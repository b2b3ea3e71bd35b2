// The search command: the messages that hold a text, newest first, as the window finds them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"
#include "common/Error.h"
#include "store/DateText.h"
#include "store/MessageReader.h"
#include "store/SearchIndex.h"

namespace quill::cli {

namespace {

namespace fs = std::filesystem;

// A message to print: its place, its date, and its texts packed in one buffer.
struct Found {
    std::uint32_t conversation = 0;
    std::uint32_t message = 0;
    double date = 0;
    std::size_t text = 0, textLength = 0, sender = 0, senderLength = 0;
};

// The texts of what was found, packed one after another, so that a common word over a million
// messages costs one buffer rather than a million strings.
class Packed {
public:
    void take(Found& f, const TMSGItem& m) {
        f.sender = bytes_.size();
        f.senderLength = m.Sender.size();
        bytes_.append(m.Sender);
        f.text = bytes_.size();
        f.textLength = m.Text.size();
        bytes_.append(m.Text);
    }
    [[nodiscard]] std::string_view text(const Found& f) const {
        return std::string_view(bytes_).substr(f.text, f.textLength);
    }
    [[nodiscard]] std::string_view sender(const Found& f) const {
        return std::string_view(bytes_).substr(f.sender, f.senderLength);
    }

private:
    std::string bytes_;
};

// The last message of a conversation whose name matched, which stands for the conversation.
struct LastMessage {
    double date = 0;
    std::string text, sender;
};

// A line: name, date and text, tab-separated and escaped as `list` escapes; a group's received
// message is headed by its sender.
void printLine(std::string& line, std::string_view name, double date, std::string_view sender,
               std::string_view text, const std::string& separator) {
    line.assign(escapeLineBreaks(name)).push_back('\t');
    AppendDateText(line, date, separator);
    line.push_back('\t');
    if (!sender.empty()) line.append(escapeLineBreaks(sender)).append(": ");
    line.append(escapeLineBreaks(text)).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

int runSearch(const std::vector<std::string>& args) {
    const ParsedArguments parsed = parseArguments(args, {{"--conversation", "a name"}}, {});
    std::optional<std::string> conversation;
    for (const auto& option : parsed.options)
        conversation = option.second;
    if (parsed.positional.size() != 3)
        throw UsageError("search takes a message database, an address book and a text to find");
    const SearchQuery query(parsed.positional[2]);
    if (query.Empty()) throw UsageError("the text to find is empty");
    const fs::path messages = parsed.positional[0];
    const std::string separator = timeSeparator();

    // The messages are read once, a row at a time, and only those that match are kept.
    MessageStore store;
    std::vector<std::string> names;
    std::vector<std::uint32_t> counts;              // the messages of each conversation so far
    std::vector<std::optional<LastMessage>> named;  // set for conversations whose name matched
    std::optional<std::size_t> only;                // the conversation of --conversation
    std::vector<Found> found;
    Packed texts;
    readMessages(
        messages, parsed.positional[1],
        [&](const std::optional<fs::path>& book, const LogSink& log) {
            return StreamSMSMessages(
                store, messages, book, log, OpenMode::ReadOnly,
                [&](std::size_t c, std::string_view name) {
                    names.emplace_back(name);
                    counts.push_back(0);
                    named.emplace_back();
                    if (conversation && !only && name == *conversation) only = c;
                    if (!conversation && query.Matches(name)) named.back().emplace();
                },
                [&](std::size_t c, const TMSGItem& m) {
                    const std::uint32_t position = counts[c]++;
                    if (conversation && only != c) return;
                    if (auto& last = named[c]) {
                        last->date = m.Date;
                        last->text.assign(m.Text);
                        last->sender.assign(m.Sender);
                    }
                    if (!query.Matches(m.Text)) return;
                    Found f{std::uint32_t(c), position, m.Date};
                    texts.take(f, m);
                    found.push_back(f);
                });
        },
        [&] { return store.UnreadableMessages; });
    if (conversation && !only) throw Error("No conversation is named \"" + *conversation + "\"");

    // Newest first, as the window's index orders them (a date that is not a number last).
    auto orderable = [](double d) { return std::isnan(d) ? -HUGE_VAL : d; };
    std::stable_sort(found.begin(), found.end(), [&](const Found& a, const Found& b) {
        const double da = orderable(a.date), db = orderable(b.date);
        if (da != db) return da > db;
        if (a.conversation != b.conversation) return a.conversation < b.conversation;
        return a.message > b.message;
    });
    // The conversations whose name matched come first, each as its last message, newest first.
    std::vector<std::size_t> byName;
    for (std::size_t c = 0; c < named.size(); ++c)
        if (named[c]) byName.push_back(c);
    std::stable_sort(byName.begin(), byName.end(), [&](std::size_t a, std::size_t b) {
        return orderable(named[a]->date) > orderable(named[b]->date);
    });

    std::string line;
    for (std::size_t c : byName)
        printLine(line, names[c], named[c]->date, named[c]->sender, named[c]->text, separator);
    for (const Found& f : found)
        printLine(line, names[f.conversation], f.date, texts.sender(f), texts.text(f), separator);
    if (std::fflush(stdout) != 0) throw Error("Cannot write to standard output");
    return byName.empty() && found.empty() ? 1 : 0;
}

}  // namespace quill::cli
