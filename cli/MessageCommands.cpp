// The commands that read the messages: text, list and export.
#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/Commands.h"
#include "common/Error.h"
#include "export/TextExport.h"
#include "link/BackupFolder.h"
#include "store/DateText.h"
#include "store/MessageReader.h"

namespace quill::cli {

namespace {

namespace fs = std::filesystem;

// Builds the conversations from the two databases, opened read-only. A missing address book
// means no contacts; a message database that cannot be read is an error.
void readConversations(MessageStore& store, const fs::path& messages, const fs::path& addressBook) {
    std::error_code ec;
    if (!fs::exists(messages, ec)) throw Error("No message database at " + messages.string());
    if (!fs::is_regular_file(messages, ec)) throw Error("Not a file: " + messages.string());

    std::optional<fs::path> book = addressBook;
    if (!fs::exists(addressBook, ec)) {
        warn("No address book at " + addressBook.string() +
             ": conversations are named by their numbers");
        book.reset();
    }

    std::vector<std::string> log;
    const RebuildResult result = GenerateSMSIndexPanel(
        store, messages, book, [&log](const std::string& text) { log.push_back(text); },
        OpenMode::ReadOnly);
    if (result == RebuildResult::Failed && !log.empty()) {
        std::string reason = log.back();
        log.pop_back();
        // The database could not be opened: that line says it all, and the failed query that
        // followed it adds nothing.
        if (!log.empty() &&
            log.back().starts_with("TSQLiteDatabase.Create, utf8FileName:" + messages.string())) {
            reason = log.back();
            log.pop_back();
        }
        for (const std::string& line : log)
            warnLogLine(line);
        throw Error(describeLogLine(reason) + " (is it a message database, sms.db?)");
    }
    for (const std::string& line : log)
        warnLogLine(line);
    if (store.UnreadableMessages > 0)
        warn(std::to_string(store.UnreadableMessages) +
             (store.UnreadableMessages == 1 ? " message" : " messages") +
             " could not be decoded and stand as \"" + std::string(kUnreadableMessageText) + "\"");
    if (result == RebuildResult::NoDatabase)
        throw Error("No message database at " + messages.string());
    if (result == RebuildResult::Failed)
        throw Error("Cannot read the messages of " + messages.string());
}

std::string timeSeparator() {
    std::setlocale(LC_TIME, "");
    return LocaleTimeSeparator();
}

std::size_t messageCount(const MessageStore& store, std::optional<std::size_t> only = {}) {
    if (only) return store.MessageLists.at(*only).size();
    std::size_t n = 0;
    for (const MessageList& list : store.MessageLists)
        n += list.size();
    return n;
}

// Writes the text export and says where.
void writeExport(const MessageStore& store, const std::optional<std::string>& conversation,
                 const fs::path& out) {
    std::optional<std::size_t> position;
    if (conversation) {
        for (std::size_t c = 0; c < store.ConversationIndex.Count() && !position; ++c)
            if (store.ConversationIndex[c].Summary.Name == *conversation) position = c;
        if (!position) throw Error("No conversation is named \"" + *conversation + "\"");
    }
    const std::size_t written =
        WriteTextExport(store, conversation ? std::string_view(*conversation) : kAllPersonKey, out,
                        timeSeparator());
    const std::size_t messages = messageCount(store, position);
    std::printf("%s: %zu conversation%s, %zu message%s\n", out.c_str(), written,
                written == 1 ? "" : "s", messages, messages == 1 ? "" : "s");
}

// Refuses an output path that names one of the input files, which writing would destroy.
void checkNotAnInput(const fs::path& out, const std::vector<fs::path>& inputs) {
    std::error_code ec;
    for (const fs::path& in : inputs)
        if (fs::equivalent(out, in, ec))
            throw Error("The output file " + out.string() + " is one of the input files");
}

// A private folder under the temporary folder, removed with its content.
class PrivateTempFolder {
public:
    PrivateTempFolder() {
        std::string pattern = (fs::temp_directory_path() / "quillsms-export-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw Error("Cannot create a temporary folder in " +
                        fs::temp_directory_path().string());
        path_ = pattern;
    }
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
    ~PrivateTempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

int runText(const std::vector<std::string>& args) {
    const ParsedArguments parsed = parseArguments(args, {{"--conversation", "a name"}}, {});
    const std::vector<std::string>& positional = parsed.positional;
    std::optional<std::string> conversation;
    for (const auto& option : parsed.options)
        conversation = option.second;
    if (positional.size() != 3)
        throw UsageError("text takes a message database, an address book and an output file");
    checkNotAnInput(positional[2], {positional[0], positional[1]});

    MessageStore store;
    readConversations(store, positional[0], positional[1]);
    writeExport(store, conversation, positional[2]);
    return 0;
}

int runList(const std::vector<std::string>& arguments) {
    const std::vector<std::string> args = parseArguments(arguments, {}, {}).positional;
    if (args.size() != 2) throw UsageError("list takes a message database and an address book");
    MessageStore store;
    readConversations(store, args[0], args[1]);
    const std::string separator = timeSeparator();
    std::string line;
    for (std::size_t c = 0; c < store.ConversationIndex.Count(); ++c) {
        const TMSGItem& summary = store.ConversationIndex[c].Summary;
        // A name's own tabs and line breaks are escaped, so that it cannot forge fields or lines.
        line.assign(escapeLineBreaks(summary.Name)).append("\t");
        line.append(std::to_string(store.MessageLists[c].size())).append("\t");
        AppendDateText(line, summary.Date, separator);
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    if (std::fflush(stdout) != 0) throw Error("Cannot write to standard output");
    return 0;
}

int runExport(const std::vector<std::string>& args) {
    const BackupArguments parsed = parseBackupArguments(args);
    if (parsed.positional.size() != 2)
        throw UsageError("export takes a backup folder and an output file");
    const fs::path backup = parsed.positional[0], out = parsed.positional[1];
    if (!fs::is_directory(backup)) throw Error("Not a folder: " + backup.string());
    checkOutsideBackup(out.has_parent_path() ? out.parent_path() : fs::path("."), backup,
                       "output file's folder");
    checkOutsideBackup(out, backup, "output file");

    PrivateTempFolder work;
    const ExtractedDatabases found = readBackupFolder(backup, work.path(), parsed.password, false);
    if (found.messageRecord.empty())
        throw Error("No message database (sms.db) found in " + backup.string());

    MessageStore store;
    readConversations(store, work.path() / kMessageDbFile, work.path() / kAddressBookFile);
    writeExport(store, std::nullopt, out);
    return 0;
}

}  // namespace quill::cli
