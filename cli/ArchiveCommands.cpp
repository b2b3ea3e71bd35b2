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

// Splits "--password PW" and "--password-stdin" off the positional arguments.
struct ArchiveArguments {
    std::vector<std::string> positional;
    std::optional<std::string> password;
};

ArchiveArguments parse(const std::vector<std::string>& args) {
    ArchiveArguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--password") {
            if (i + 1 >= args.size()) throw UsageError("--password needs a value");
            parsed.password = args[++i];
        } else if (args[i] == "--password-stdin") {
            std::string line;
            std::getline(std::cin, line);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            parsed.password = line;
        } else if (args[i].starts_with("--")) {
            throw UsageError("unknown option " + args[i]);
        } else {
            parsed.positional.push_back(args[i]);
        }
    }
    return parsed;
}

}  // namespace

int runArchive(const std::vector<std::string>& args) {
    ArchiveArguments parsed = parse(args);
    if (parsed.positional.size() != 3)
        throw UsageError("archive takes a message database, an address book and an archive path");
    std::string password = kDefaultArchivePassword;
    if (parsed.password) {
        if (parsed.password->empty() || parsed.password->size() > kMaxArchivePasswordLength)
            throw UsageError("the password must have 1 to " +
                             std::to_string(kMaxArchivePasswordLength) + " characters");
        password = *parsed.password;
    }
    const fs::path target = parsed.positional[2];
    writeOrbxArchive(target, parsed.positional[0], parsed.positional[1], password);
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

    std::vector<std::string> passwords{kDefaultArchivePassword};
    if (parsed.password) passwords.push_back(*parsed.password);
    for (const std::string& password : passwords) {
        switch (extractOrbxArchive(archive, out, password, [](const std::string& t) { warn(t); })) {
            case ArchiveExtraction::Extracted:
                std::printf("message database: %s\naddress book: %s\n",
                            (out / kArchiveMessageFile).c_str(),
                            (out / kArchiveAddressBookFile).c_str());
                return 0;
            case ArchiveExtraction::Failed:
                throw Error("Cannot unpack " + archive.string());
            case ArchiveExtraction::WrongPassword:
                break;
        }
    }
    std::fprintf(stderr, "quillsms-cli: %s: %s\n", archive.c_str(),
                 parsed.password ? "wrong password, or the archive lacks a database"
                                 : "the archive needs a password (--password or --password-stdin)");
    return kExitPassword;
}

}  // namespace quill::cli
