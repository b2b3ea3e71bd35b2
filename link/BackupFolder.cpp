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

ExtractedDatabases extractDatabases(const fs::path& backupFolder, const fs::path& outFolder,
                                    const LogSink& log) {
    BackupIndex index;
    ExtractedDatabases found;
    for (const fs::path& record : listBackupRecords(backupFolder)) {
        const std::string name = record.filename().string();
        const LogSink recordLog = [&](const std::string& line) {
            if (log) log(line + " (" + name + ")");
        };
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
