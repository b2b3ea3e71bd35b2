#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "link/RecordReader.h"

namespace quill {

// The backup record files (*.mdbackup) directly in a folder, in file-name order.
// Throws quill::Error when the folder cannot be read.
[[nodiscard]] std::vector<std::filesystem::path> listBackupRecords(
    const std::filesystem::path& folder);

// Where a file of a backup folder really lies, its links followed, when that is inside the
// folder; nothing when a link (or a "..") leads out of it. A backup is read only through the
// files it holds: a link to a file elsewhere (another user's file, a key) is never followed.
[[nodiscard]] std::optional<std::filesystem::path> insideFolder(const std::filesystem::path& folder,
                                                                const std::filesystem::path& file);

struct ExtractedDatabases {
    std::string messageRecord;      // record file that held the message database, or empty
    std::string addressBookRecord;  // record file that held the address book, or empty
    // A record named the database but it could not be written out (the reason was logged).
    std::string messageRecordNotWritten;
    std::string addressBookRecordNotWritten;
    // The message database is encrypted and the backup gave no key to read it with.
    bool messageEncrypted = false;
};

// Reads every record of a backup folder that belongs to the user, leaving the folder as it is,
// and writes the two databases it finds to outFolder/sdb.orb and outFolder/sab.orb (a later
// record replaces an earlier one). A record's log lines end in its file name in parentheses.
// Throws quill::Error when the folder cannot be read.
ExtractedDatabases extractDatabases(const std::filesystem::path& backupFolder,
                                    const std::filesystem::path& outFolder, const LogSink& log);

}  // namespace quill
