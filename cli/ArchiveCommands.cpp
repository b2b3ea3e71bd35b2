#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

#include "cli/Commands.h"
#include "cli/TerminalProgress.h"
#include "common/Error.h"
#include "export/OrbxArchive.h"

namespace quill::cli {

namespace fs = std::filesystem;

namespace {

// Exit status for a missing or wrong password.
constexpr int kExitPassword = 3;

// Splits "--password PW" and "--password-stdin" off the positional arguments.
struct ArchiveArguments {
    std::vector<std::string> positional;
    std::optional<std::string> password;
    fs::path attachments;  // with --attachments FOLDER (archive only)
};

ArchiveArguments parse(const std::vector<std::string>& args, bool withAttachments = false) {
    std::vector<std::pair<std::string_view, std::string_view>> withValue{{"--password", "a value"}};
    if (withAttachments) withValue.emplace_back("--attachments", "a folder");
    const ParsedArguments parsed = parseArguments(args, withValue, {"--password-stdin"});
    ArchiveArguments out{parsed.positional, std::nullopt, {}};
    for (const auto& [option, value] : parsed.options) {
        if (option == "--password") {
            out.password = value;
        } else if (option == "--attachments") {
            out.attachments = value;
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
    ArchiveArguments parsed = parse(args, true);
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
    if (!parsed.attachments.empty() && !fs::is_directory(parsed.attachments))
        throw UsageError("--attachments takes a folder: " + parsed.attachments.string());
    {
        TerminalProgress progress("Writing archive");
        writeOrbxArchive(target, parsed.positional[0], parsed.positional[1], password,
                         progress.sink(), parsed.attachments);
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
        RestoredAttachments attachments;
        {
            TerminalProgress progress("Opening archive");
            // The databases' problem is told below in one line; only the attachments left out
            // are warned of as they come.
            const LogSink leftOut = [](const std::string& line) {
                if (line.find("DebugPos:7") != std::string::npos) warnLogLine(line);
            };
            result = extractOrbxArchive(archive, out, password, leftOut, &problem, progress.sink(),
                                        &attachments);
        }
        switch (result) {
            case ArchiveExtraction::Extracted:
                std::printf("message database: %s\naddress book: %s\n",
                            (out / kArchiveMessageFile).c_str(),
                            (out / kArchiveAddressBookFile).c_str());
                if (attachments.restored > 0 || attachments.skipped > 0)
                    std::printf(
                        "attachments: %zu restored to %s, %zu left out\n", attachments.restored,
                        (out / std::string(kAttachmentsFolder)).c_str(), attachments.skipped);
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
