#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "cli/Commands.h"
#include "common/Error.h"
#include "link/BackupReader.h"

namespace quill::cli {

namespace fs = std::filesystem;

BackupArguments parseBackupArguments(const std::vector<std::string>& args) {
    ParsedArguments options = parseArguments(args, {}, {"--password-stdin"});
    BackupArguments parsed;
    parsed.positional = std::move(options.positional);
    if (!options.options.empty()) {
        std::string line;
        std::getline(std::cin, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        parsed.password = line;
    }
    return parsed;
}

void checkOutsideBackup(const fs::path& place, const fs::path& backup, std::string_view what) {
    std::error_code ec;
    const fs::path folder = fs::canonical(backup, ec);
    if (ec) return;  // reading the backup reports it
    // The part of the place that exists, with its links resolved; what does not exist yet
    // cannot be a link into the backup.
    const fs::path target = fs::weakly_canonical(fs::absolute(place, ec), ec);
    if (ec) return;
    const auto [end, unused] =
        std::mismatch(folder.begin(), folder.end(), target.begin(), target.end());
    if (end == folder.end())
        throw UsageError("The " + std::string(what) + " " + place.string() +
                         " is in the backup folder " + backup.string() +
                         ", which is only ever read: choose a place outside it");
}

ExtractedDatabases readBackupFolder(const fs::path& backup, const fs::path& out,
                                    const std::optional<std::string>& password,
                                    bool printDescription) {
    const BackupDescription d = describeBackup(backup);
    if (printDescription) {
        // The version is the backup's own text: escaped, like every name from a file.
        std::printf("backup: %.*s layout, %s%s\n", int(layoutName(d.layout).size()),
                    layoutName(d.layout).data(),
                    d.iosVersion.empty() ? "iOS version unknown"
                                         : ("iOS " + escapeLineBreaks(d.iosVersion)).c_str(),
                    d.encrypted ? ", encrypted" : "");
        std::fflush(stdout);
    }
    std::optional<KeyBag> keys;
    if (d.encrypted) {
        if (!password)
            throw PasswordError("The backup " + backup.string() +
                                " is encrypted: give its password with --password-stdin");
        keys = readBackupKeyBag(backup);
        std::fprintf(stderr, "quillsms-cli: deriving the backup's key...\n");
        if (!keys->unlock(*password)) throw PasswordError("Wrong backup password");
    }
    std::unique_ptr<BackupReader> reader = openBackupReader(backup, d, keys ? &*keys : nullptr);
    return reader->extract(out, [](const std::string& text) { warnLogLine(text); });
}

int runExtract(const std::vector<std::string>& args) {
    const BackupArguments parsed = parseBackupArguments(args);
    if (parsed.positional.size() != 2)
        throw UsageError("extract takes a backup folder and an output folder");
    const fs::path backup = parsed.positional[0], out = parsed.positional[1];
    if (!fs::is_directory(backup)) throw Error("Not a folder: " + backup.string());
    checkOutsideBackup(out, backup, "output folder");

    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) throw Error("Cannot create folder " + out.string() + ": " + ec.message());

    const ExtractedDatabases found = readBackupFolder(backup, out, parsed.password, true);
    if (!found.messageRecord.empty())
        std::printf("message database: %s (from %s)\n", (out / kMessageDbFile).c_str(),
                    escapeLineBreaks(found.messageRecord).c_str());
    if (!found.addressBookRecord.empty())
        std::printf("address book: %s (from %s)\n", (out / kAddressBookFile).c_str(),
                    escapeLineBreaks(found.addressBookRecord).c_str());
    std::fflush(stdout);

    // A database that was found but could not be written is no missing database.
    auto notWritten = [&](const std::string& record, std::string_view file) {
        return Error("Found the " +
                     std::string(record == found.messageRecordNotWritten ? "message database"
                                                                         : "address book") +
                     " in " + record + " but could not write it to " + (out / file).string() +
                     ": check that the folder is writable and has room");
    };
    if (found.messageRecord.empty()) {
        if (!found.messageRecordNotWritten.empty())
            throw notWritten(found.messageRecordNotWritten, kMessageDbFile);
        throw Error("No message database (sms.db) found in " + backup.string());
    }
    if (found.addressBookRecord.empty()) {
        if (!found.addressBookRecordNotWritten.empty())
            throw notWritten(found.addressBookRecordNotWritten, kAddressBookFile);
        throw Error("No address book (AddressBook.sqlitedb) found in " + backup.string());
    }
    return 0;
}

}  // namespace quill::cli
