#include <cstdio>
#include <filesystem>

#include "cli/Commands.h"
#include "common/Error.h"
#include "link/BackupFolder.h"

namespace quill::cli {

namespace fs = std::filesystem;

int runExtract(const std::vector<std::string>& arguments) {
    const std::vector<std::string> args = parseArguments(arguments, {}, {}).positional;
    if (args.size() != 2) throw UsageError("extract takes a backup folder and an output folder");
    const fs::path backup = args[0], out = args[1];
    if (!fs::is_directory(backup)) throw Error("Not a folder: " + backup.string());

    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) throw Error("Cannot create folder " + out.string() + ": " + ec.message());

    ExtractedDatabases found =
        extractDatabases(backup, out, [](const std::string& text) { warnLogLine(text); });
    if (!found.messageRecord.empty())
        std::printf("message database: %s (from %s)\n", (out / kMessageDbFile).c_str(),
                    found.messageRecord.c_str());
    if (!found.addressBookRecord.empty())
        std::printf("address book: %s (from %s)\n", (out / kAddressBookFile).c_str(),
                    found.addressBookRecord.c_str());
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
