#include "link/BackupFolder.h"

#include <algorithm>

#include "common/CaseInsensitive.h"
#include "common/Error.h"

namespace quill {

namespace fs = std::filesystem;

std::vector<fs::path> listBackupRecords(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) throw Error("Cannot read folder " + folder.string() + ": " + ec.message());
    std::vector<fs::path> records;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (equalsIgnoreCase(it->path().extension().string(), ".mdbackup") &&
            it->is_regular_file(ec))
            records.push_back(it->path());
    }
    if (ec) throw Error("Cannot read folder " + folder.string() + ": " + ec.message());
    std::sort(records.begin(), records.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return records;
}

std::optional<fs::path> insideFolder(const fs::path& folder, const fs::path& file) {
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    const fs::path target = fs::weakly_canonical(fs::absolute(file, ec), ec);
    if (ec) return std::nullopt;
    const auto [end, unused] =
        std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    if (end != root.end() || target == root) return std::nullopt;
    return target;
}

ExtractedDatabases extractDatabases(const fs::path& backupFolder, const fs::path& outFolder,
                                    const LogSink& log) {
    BackupIndex index;
    ExtractedDatabases found;
    for (const fs::path& record : listBackupRecords(backupFolder)) {
        const std::string name = record.filename().string();
        const LogSink recordLog = [&](const std::string& line) {
            if (log) log(line + " (" + name + ")");
        };
        if (!insideFolder(backupFolder, record)) {
            recordLog("FileManage: a link that leads out of the backup folder: not followed");
            continue;
        }
        switch (FileManage(record, outFolder, index, recordLog, RecordDisposal::Keep)) {
            case ExtractedFile::MessageDatabase:
                found.messageRecord = record.filename();
                break;
            case ExtractedFile::AddressBook:
                found.addressBookRecord = record.filename();
                break;
            case ExtractedFile::None: {
                // The path was read, but the database it names was not written.
                const std::string path = index.Value(name);
                if (path.find("sms.db") != std::string::npos)
                    found.messageRecordNotWritten = name;
                else if (path.find("AddressBook.sqlitedb") != std::string::npos)
                    found.addressBookRecordNotWritten = name;
                break;
            }
        }
    }
    return found;
}

}  // namespace quill
