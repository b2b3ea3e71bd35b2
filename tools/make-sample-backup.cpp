// Writes a sample iPhone backup folder: record files holding a small message database, an
// address book and a few other device files, as the backup tool would leave them.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/BplistBuilder.h"
#include "tests/support/SampleDatabases.h"

namespace fs = std::filesystem;
using namespace quill::test;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: make-sample-backup <folder>\n");
        return 2;
    }
    try {
        const fs::path folder = argv[1];
        fs::create_directories(folder);
        const fs::path scratch = folder / ".scratch";
        fs::create_directories(scratch);
        writeSampleMessageDatabase((scratch / "sms.db").string());
        writeSampleAddressBook((scratch / "AddressBook.sqlitedb").string());

        struct Entry {
            const char* recordName;
            const char* devicePath;
            std::string data;
        } entries[] = {
            {"0a1b2c3d4e5f60718293a4b5c6d7e8f901234567.mdbackup",
             "Library/Preferences/com.example.springboard.plist",
             "<plist><dict><key>Wallpaper</key><string>Default</string></dict></plist>"},
            {"3d0d7e5fb2ce288813306e4d4636395e047a3d28.mdbackup", "Library/SMS/sms.db",
             readFile((scratch / "sms.db").string())},
            {"31bb7ba8914766d4ba40d6dfb6113c8b614be442.mdbackup",
             "Library/AddressBook/AddressBook.sqlitedb",
             readFile((scratch / "AddressBook.sqlitedb").string())},
            {"ca3bc056d4da0bbf88b5fb3be254f3b7147e639c.mdbackup", "Library/Notes/notes.db",
             "not a database, but long enough to be stored as data"},
        };
        for (const Entry& e : entries)
            writeFile((folder / e.recordName).string(),
                      buildBackupRecord(e.devicePath, e.data).bytes);
        fs::remove_all(scratch);
        std::printf("%s\n", folder.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-sample-backup: %s\n", e.what());
        return 1;
    }
}
