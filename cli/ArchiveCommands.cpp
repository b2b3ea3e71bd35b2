#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

#include "cli/Commands.h"
#include "common/Error.h"
#include "export/OrbxArchive.h"

namespace quill::cli {

namespace fs = std::filesystem;

namespace {

// Exit status for a missing or wrong password.
constexpr int kExitPassword = 3;

// The percentage of a long archive job as one line on standard error, rewritten in place as it
// grows, and only when standard error is a terminal: a log file or a pipe gets none. The line
// is ended when the object goes, also when the job fails, so a message starts on a line of its
// own.
class TerminalProgress {
public:
    explicit TerminalProgress(std::string label)
        : label_(std::move(label)), shown_(isatty(STDERR_FILENO) == 1) {}
    ~TerminalProgress() {
        if (printed_) std::fputc('\n', stderr);
    }
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // What the job reports to; empty (no reports) when there is no terminal.
    [[nodiscard]] ProgressSink sink() {
        if (!shown_) return {};
        return [this](double fraction) {
            const int percent = int(std::clamp(fraction, 0.0, 1.0) * 100.0);
            if (percent == last_) return;
            last_ = percent;
            printed_ = true;
            std::fprintf(stderr, "\r%s %d%%", label_.c_str(), percent);
            std::fflush(stderr);
        };
    }

private:
    std::string label_;
    bool shown_;
    bool printed_ = false;
    int last_ = -1;
};

// Splits "--password PW" and "--password-stdin" off the positional arguments.
struct ArchiveArguments {
    std::vector<std::string> positional;
    std::optional<std::string> password;
};

ArchiveArguments parse(const std::vector<std::string>& args) {
    const ParsedArguments parsed =
        parseArguments(args, {{"--password", "a value"}}, {"--password-stdin"});
    ArchiveArguments out{parsed.positional, std::nullopt};
    for (const auto& [option, value] : parsed.options) {
        if (option == "--password") {
            out.password = value;
        } else {
            std::string line;
            std::getline(std::cin, line);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            out.password = line;
        }
    }
    return out;
}

// Refuses to write a file over one that the command reads, compared by identity (device and
// inode), so that no spelling of the same file gets past.
void checkNotOverwritten(const fs::path& written, const fs::path& read, const char* role) {
    std::error_code ec;
    if (fs::equivalent(written, read, ec))
        throw UsageError(written.string() + " is " + role + " " + read.string() +
                         ", which writing it would destroy");
}

}  // namespace

int runArchive(const std::vector<std::string>& args) {
    ArchiveArguments parsed = parse(args);
    if (parsed.positional.size() != 3)
        throw UsageError("archive takes a message database, an address book and an archive path");
    std::string password = kDefaultArchivePassword;
    if (parsed.password) {
        // Counted in characters, as the window's password edit counts them; the archive's key
        // is the password's UTF-8 bytes.
        const std::size_t length = countCodePoints(*parsed.password);
        if (length == 0 || length > kMaxArchivePasswordLength)
            throw UsageError("the password must have 1 to " +
                             std::to_string(kMaxArchivePasswordLength) + " characters");
        password = *parsed.password;
    }
    const fs::path target = parsed.positional[2];
    checkNotOverwritten(target, parsed.positional[0], "the input file");
    checkNotOverwritten(target, parsed.positional[1], "the input file");
    {
        TerminalProgress progress("Writing archive");
        writeOrbxArchive(target, parsed.positional[0], parsed.positional[1], password,
                         progress.sink());
    }
    std::printf("archive: %s\n", target.c_str());
    return 0;
}

int runOpen(const std::vector<std::string>& args) {
    ArchiveArguments parsed = parse(args);
    if (parsed.positional.size() != 2)
        throw UsageError("open takes an archive and an output folder");
    const fs::path archive = parsed.positional[0], out = parsed.positional[1];
    if (!fs::is_regular_file(archive)) throw Error("No archive at " + archive.string());
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) throw Error("Cannot create folder " + out.string() + ": " + ec.message());

    checkNotOverwritten(out / kArchiveMessageFile, archive, "the archive");
    checkNotOverwritten(out / kArchiveAddressBookFile, archive, "the archive");

    std::vector<std::string> passwords{kDefaultArchivePassword};
    if (parsed.password) passwords.push_back(*parsed.password);
    for (const std::string& password : passwords) {
        ArchiveProblem problem;
        // The problem is told below in one line; the log's own lines stay out of the way.
        ArchiveExtraction result;
        {
            TerminalProgress progress("Opening archive");
            result = extractOrbxArchive(archive, out, password, nullptr, &problem, progress.sink());
        }
        switch (result) {
            case ArchiveExtraction::Extracted:
                std::printf("message database: %s\naddress book: %s\n",
                            (out / kArchiveMessageFile).c_str(),
                            (out / kArchiveAddressBookFile).c_str());
                return 0;
            case ArchiveExtraction::WrongPassword:
                continue;
            case ArchiveExtraction::MissingEntries:
                throw Error(archive.string() +
                            " is not a message archive: it lacks the entries sdbz.orb and "
                            "sabz.orb");
            case ArchiveExtraction::Damaged:
                throw Error("The archive is damaged: " + problem.entry + " (" + problem.reason +
                            "); nothing was unpacked");
            case ArchiveExtraction::UnsupportedEncryption:
                throw Error(archive.string() + ": " + problem.entry + " uses an " + problem.reason +
                            "; only the traditional ZIP encryption can be opened");
            case ArchiveExtraction::Failed:
                throw Error("Cannot unpack " + archive.string() + " into " + out.string() + ": " +
                            problem.reason);
        }
    }
    std::fprintf(stderr, "quillsms-cli: %s: %s\n", archive.c_str(),
                 parsed.password ? "wrong password: give the one the archive was written with"
                                 : "the archive needs a password (--password or --password-stdin)");
    return kExitPassword;
}

}  // namespace quill::cli
