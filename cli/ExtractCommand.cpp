#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "cli/Commands.h"
#include "cli/TerminalProgress.h"
#include "common/Error.h"
#include "export/OrbxArchive.h"
#include "link/AttachmentCopy.h"
#include "link/BackupReader.h"
#include "store/MessageReader.h"

namespace quill::cli {

namespace fs = std::filesystem;

BackupArguments parseBackupArguments(const std::vector<std::string>& args, bool withAttachments) {
    std::vector<std::string_view> flags{"--password-stdin"};
    if (withAttachments) flags.push_back("--attachments");
    ParsedArguments options = parseArguments(args, {}, flags);
    BackupArguments parsed;
    parsed.positional = std::move(options.positional);
    for (const auto& [option, value] : options.options) {
        if (option == "--attachments") {
            parsed.attachments = true;
            continue;
        }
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

OpenedBackup openBackupFolder(const fs::path& backup, const std::optional<std::string>& password,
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
    OpenedBackup opened;
    if (d.encrypted) {
        if (!password)
            throw PasswordError("The backup " + backup.string() +
                                " is encrypted: give its password with --password-stdin");
        opened.keys = std::make_unique<KeyBag>(readBackupKeyBag(backup));
        std::fprintf(stderr, "quillsms-cli: deriving the backup's key...\n");
        if (!opened.keys->unlock(*password)) throw PasswordError("Wrong backup password");
    }
    opened.reader = openBackupReader(backup, d, opened.keys.get());
    return opened;
}

ExtractedDatabases readBackupFolder(const fs::path& backup, const fs::path& out,
                                    const std::optional<std::string>& password,
                                    bool printDescription) {
    OpenedBackup opened = openBackupFolder(backup, password, printDescription);
    return opened.reader->extract(out, [](const std::string& text) { warnLogLine(text); });
}

void copyMessageAttachments(OpenedBackup& backup, const fs::path& messageDb,
                            const fs::path& attachments) {
    const LogSink log = [](const std::string& text) { warnLogLine(text); };
    MessageStore store;
    GenerateSMSIndexPanel(store, messageDb, std::nullopt, log, OpenMode::ReadOnly);
    const std::vector<MessageAttachment> wanted = AttachmentsOfMessages(store);
    AttachmentCopyResult result;
    if (BackupManifest* manifest = backup.reader->manifest(log)) {
        TerminalProgress shown("Copying attachments");
        const std::function<void(double)> sink = shown.sink();
        result = copyBackupAttachments(
            *manifest, wanted, attachments, log,
            sink ? AttachmentProgress([&](std::size_t done, std::size_t total) {
                sink(double(done) / double(std::max<std::size_t>(1, total)));
            })
                 : AttachmentProgress());
    } else {
        // The record layout of the first releases holds no attachments.
        makePrivateFolders(attachments, {});
        for (const MessageAttachment& a : wanted)
            ++(AttachmentPath(a).empty() ? result.refused : result.missing);
    }
    std::printf("attachments: %zu written to %s, %zu missing from the backup\n", result.written,
                attachments.c_str(), result.missing);
    if (result.refused > 0)
        warn(std::to_string(result.refused) +
             " attachment names lead out of the phone's home folder: left out");
    std::fflush(stdout);
}

int runExtract(const std::vector<std::string>& args) {
    const BackupArguments parsed = parseBackupArguments(args, true);
    if (parsed.positional.size() != 2)
        throw UsageError("extract takes a backup folder and an output folder");
    const fs::path backup = parsed.positional[0], out = parsed.positional[1];
    if (!fs::is_directory(backup)) throw Error("Not a folder: " + backup.string());
    checkOutsideBackup(out, backup, "output folder");

    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) throw Error("Cannot create folder " + out.string() + ": " + ec.message());

    OpenedBackup opened = openBackupFolder(backup, parsed.password, true);
    const ExtractedDatabases found =
        opened.reader->extract(out, [](const std::string& text) { warnLogLine(text); });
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
    if (parsed.attachments)
        copyMessageAttachments(opened, out / kMessageDbFile, out / std::string(kAttachmentsFolder));
    if (found.addressBookRecord.empty()) {
        if (!found.addressBookRecordNotWritten.empty())
            throw notWritten(found.addressBookRecordNotWritten, kAddressBookFile);
        throw Error("No address book (AddressBook.sqlitedb) found in " + backup.string());
    }
    return 0;
}

}  // namespace quill::cli
