// The commands that read the messages: text, list and export.
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/Commands.h"
#include "common/Error.h"
#include "export/HtmlExport.h"
#include "export/OrbxArchive.h"
#include "export/PictureConvert.h"
#include "export/TextExport.h"
#include "link/BackupFolder.h"
#include "store/DateText.h"
#include "store/MessageReader.h"

namespace quill::cli {

namespace fs = std::filesystem;

void readMessages(const fs::path& messages, const fs::path& addressBook, const MessageRead& read,
                  const std::function<std::size_t()>& unreadable) {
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
    const RebuildResult result =
        read(book, [&log](const std::string& text) { log.push_back(text); });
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
    if (const std::size_t count = unreadable(); count > 0)
        warn(std::to_string(count) + (count == 1 ? " message" : " messages") +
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

namespace {

// Builds the conversations from the two databases.
void readConversations(MessageStore& store, const fs::path& messages, const fs::path& addressBook) {
    readMessages(
        messages, addressBook,
        [&](const std::optional<fs::path>& book, const LogSink& log) {
            return GenerateSMSIndexPanel(store, messages, book, log, OpenMode::ReadOnly);
        },
        [&] { return store.UnreadableMessages; });
}

// Writes the text export of the two databases, reading them once without building the
// conversations first, and says where.
void writeExport(const fs::path& messages, const fs::path& addressBook,
                 const std::optional<std::string>& conversation, const fs::path& out) {
    const std::string separator = timeSeparator();
    TextExportResult result;
    readMessages(
        messages, addressBook,
        [&](const std::optional<fs::path>& book, const LogSink& log) {
            result = WriteTextExportFromDatabase(
                messages, book, conversation ? std::string_view(*conversation) : kAllPersonKey, out,
                separator, log, OpenMode::ReadOnly);
            return result.read;
        },
        [&] { return result.unreadable; });
    if (conversation && result.conversations == 0)
        throw Error("No conversation is named \"" + *conversation + "\"");
    std::printf("%s: %zu conversation%s, %zu message%s\n", out.c_str(), result.conversations,
                result.conversations == 1 ? "" : "s", result.messages,
                result.messages == 1 ? "" : "s");
}

// Refuses an output path that names one of the input files, which writing would destroy.
void checkNotAnInput(const fs::path& out, const std::vector<fs::path>& inputs) {
    std::error_code ec;
    for (const fs::path& in : inputs)
        if (fs::equivalent(out, in, ec))
            throw Error("The output file " + out.string() + " is one of the input files");
}

constexpr std::string_view kExportFolderPrefix = "quillsms-export-";

// Removes the work folders of earlier exports whose process is gone (ended by a signal that
// could not be caught, or by a crash): they may hold decrypted copies of a backup's databases.
// Only folders of this user are looked at; one whose process still runs is left alone.
void removeLeftoverWorkFolders(const fs::path& temp) {
    std::error_code ec;
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kExportFolderPrefix)) continue;
        const std::string rest = name.substr(kExportFolderPrefix.size());
        const long pid = std::strtol(rest.c_str(), nullptr, 10);
        struct stat st {};
        if (pid <= 0 || ::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::getuid())
            continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code removed;
        fs::remove_all(it->path(), removed);
    }
}

// A private folder under the temporary folder for the databases read out of a backup (in
// clear, when the backup is encrypted), removed with its content when the command ends, also
// when it is ended by SIGINT, SIGTERM or SIGHUP: while the folder exists those signals are
// taken by a thread of its own, which removes the folder and then ends the program by the same
// signal. The folder's name carries the process id, so that a later export removes it when
// the process was killed outright.
class PrivateWorkFolder {
public:
    PrivateWorkFolder() {
        const fs::path temp = fs::temp_directory_path();
        removeLeftoverWorkFolders(temp);
        std::string pattern =
            (temp / (std::string(kExportFolderPrefix) + std::to_string(::getpid()) + "-XXXXXX"))
                .string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw Error("Cannot create a temporary folder in " + temp.string());
        path_ = pattern;
        sigemptyset(&signals_);
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&signals_, signal);
        pthread_sigmask(SIG_BLOCK, &signals_, &saved_);
        watcher_ = std::thread([this] { watch(); });
    }
    PrivateWorkFolder(const PrivateWorkFolder&) = delete;
    PrivateWorkFolder& operator=(const PrivateWorkFolder&) = delete;
    ~PrivateWorkFolder() {
        // Removed before the signals are let through again: one that came meanwhile finds
        // nothing left.
        remove();
        done_ = true;
        watcher_.join();
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    void remove() {
        // A file the reading thread creates meanwhile keeps the folder: tried again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::error_code ec;
            fs::remove_all(path_, ec);
            if (!fs::exists(path_, ec)) return;
        }
    }

    void watch() {
        const timespec tick{0, 100'000'000};
        while (!done_) {
            const int signal = sigtimedwait(&signals_, nullptr, &tick);
            if (signal <= 0) continue;
            remove();
            std::fprintf(stderr, "quillsms-cli: interrupted; the temporary copies are removed\n");
            // Ended by the signal itself, as the shell expects of an interrupted program.
            std::signal(signal, SIG_DFL);
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, signal);
            pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
            ::raise(signal);
            std::_Exit(128 + signal);
        }
    }

    fs::path path_;
    sigset_t signals_{}, saved_{};
    std::atomic<bool> done_{false};
    std::thread watcher_;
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

    writeExport(positional[0], positional[1], conversation, positional[2]);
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

namespace {

// Writes the web-page copy of the two databases' conversations: index.html in the folder, and
// beside it index_files/ with a page per conversation and the pictures.
void writeHtmlExport(const fs::path& messages, const fs::path& addressBook,
                     const AttachmentResolver& attachments, const fs::path& out) {
    MessageStore store;
    readConversations(store, messages, addressBook);
    HtmlExportOptions options;
    options.timeSeparator = timeSeparator();
    options.toJpeg = [](const fs::path& from, const fs::path& to) {
        return ConvertPictureToJpeg(from, to);
    };
    const fs::path index = out / "index.html";
    const HtmlExportResult result =
        WriteHtmlExportFromStore(store, kAllPersonKey, index, options, attachments);
    for (const std::string& problem : result.problems)
        warn(problem);
    std::printf(
        "%s: %zu conversation%s, %zu message%s, %zu picture%s (%zu converted to JPEG), "
        "%zu other file%s, %zu missing\n",
        index.c_str(), result.conversations, result.conversations == 1 ? "" : "s", result.messages,
        result.messages == 1 ? "" : "s", result.pictures, result.pictures == 1 ? "" : "s",
        result.converted, result.files, result.files == 1 ? "" : "s", result.missing);
}

// Where the pages take the files the messages carry from: a plain backup's where they lie in
// it (through its manifest, read in place); an encrypted backup's are decrypted into the
// private folder `work` first.
AttachmentResolver attachmentsForPages(OpenedBackup& opened, const fs::path& backup,
                                       const fs::path& messages, const fs::path& work) {
    if (!opened.keys) {
        const LogSink log = [](const std::string& text) { warnLogLine(text); };
        if (BackupManifest* manifest = opened.reader->manifest(log)) {
            MessageStore store;
            GenerateSMSIndexPanel(store, messages, std::nullopt, log, OpenMode::ReadOnly);
            const std::vector<MessageAttachment> wanted = AttachmentsOfMessages(store);
            return AttachmentsInPlaces(std::make_shared<const AttachmentPlaces>(
                PlaceAttachmentsInBackup(*manifest, wanted, backup, log)));
        }
    }
    const fs::path folder = work / std::string(kAttachmentsFolder);
    copyMessageAttachments(opened, messages, folder, false);
    return AttachmentsInFolder(folder);
}

// Creates the output folder, owner-only, when it is not there yet.
void makeOutputFolder(const fs::path& out) {
    std::error_code ec;
    if (fs::is_directory(out, ec)) return;
    fs::create_directories(out, ec);
    if (!ec) fs::permissions(out, fs::perms::owner_all, ec);
    if (ec) throw Error("Cannot create folder " + out.string() + ": " + ec.message());
}

}  // namespace

int runExport(const std::vector<std::string>& arguments) {
    // "--html" asks for the web-page copy; the other arguments are those of reading a backup.
    std::vector<std::string> args;
    bool html = false, optionsEnded = false;
    for (const std::string& a : arguments) {
        if (a == "--") optionsEnded = true;
        if (!optionsEnded && a == "--html") {
            html = true;
            continue;
        }
        args.push_back(a);
    }
    const BackupArguments parsed = parseBackupArguments(args);
    if (parsed.positional.size() != 2)
        throw UsageError(html ? "export --html takes a backup folder and an output folder"
                              : "export takes a backup folder and an output file");
    const fs::path backup = parsed.positional[0], out = parsed.positional[1];
    if (!fs::is_directory(backup)) throw Error("Not a folder: " + backup.string());
    if (html) {
        checkOutsideBackup(out, backup, "output folder");
        std::error_code ec;
        if (fs::exists(out, ec) && !fs::is_directory(out, ec))
            throw UsageError("The output folder " + out.string() + " is a file");
    } else {
        checkOutsideBackup(out.has_parent_path() ? out.parent_path() : fs::path("."), backup,
                           "output file's folder");
        checkOutsideBackup(out, backup, "output file");
    }

    PrivateWorkFolder work;
    OpenedBackup opened = openBackupFolder(backup, parsed.password, false);
    const ExtractedDatabases found =
        opened.reader->extract(work.path(), [](const std::string& text) { warnLogLine(text); });
    if (found.messageRecord.empty())
        throw Error("No message database (sms.db) found in " + backup.string());

    if (html) {
        makeOutputFolder(out);
        const fs::path messages = work.path() / kMessageDbFile;
        writeHtmlExport(messages, work.path() / kAddressBookFile,
                        attachmentsForPages(opened, backup, messages, work.path()), out);
    } else {
        writeExport(work.path() / kMessageDbFile, work.path() / kAddressBookFile, std::nullopt,
                    out);
    }
    return 0;
}

}  // namespace quill::cli
