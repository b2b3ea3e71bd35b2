// make_attachment_backup: writes a Manifest.db backup of a made-up iPhone whose messages carry
// pictures, for timing `quillsms-cli extract --attachments` against a plain copy of the files.
//
//   make_attachment_backup <backup-folder> [messages=5000] [pictures=1000] [picture-bytes=2097152]
//
// Every fifth message (or as many as the pictures ask for) carries one picture of the given
// size, each a different file of MediaDomain Library/SMS/Attachments/..., as the phone keeps
// them. The files are written one at a time, so a backup of gigabytes costs no memory.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "link/BackupCrypto.h"
#include "tests/support/AttachmentBackups.h"
#include "tests/support/Files.h"
#include "tests/support/MessageSchemas.h"
#include "tests/support/SampleDatabases.h"

namespace fs = std::filesystem;
using namespace quill;

namespace {

void put(const fs::path& backup, const std::string& domain, const std::string& path,
         const std::string& bytes, std::string& sql) {
    const std::string id = sha1Hex(domain + "-" + path);
    fs::create_directories(backup / id.substr(0, 2));
    test::writeText(backup / id.substr(0, 2) / id, bytes);
    sql += "INSERT INTO Files VALUES ('" + id + "','" + domain + "','" + path + "',1,NULL);";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <backup-folder> [messages] [pictures] [picture-bytes]\n",
                     argv[0]);
        return 2;
    }
    const fs::path backup = argv[1];
    const long messages = argc > 2 ? std::atol(argv[2]) : 5000;
    const long pictures = argc > 3 ? std::atol(argv[3]) : 1000;
    const std::size_t size = argc > 4 ? std::size_t(std::atoll(argv[4])) : 2u << 20;
    fs::remove_all(backup);
    fs::create_directories(backup);
    const fs::path scratch = backup.string() + ".scratch";
    fs::create_directories(scratch);

    std::string sql =
        "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags "
        "INTEGER, file BLOB); CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB);";
    // One run of random bytes, each picture a different slice of it with its own head.
    const std::string noise = test::jpegLikeBytes(size + 4096, 11);
    {
        test::ModernMessageDatabase db((scratch / "sms.db").string());
        std::vector<std::int64_t> handles;
        for (int h = 0; h < 50; ++h)
            handles.push_back(db.AddHandle("+1555000" + std::to_string(1000 + h)));
        const long every = pictures > 0 ? std::max(1L, messages / pictures) : messages + 1;
        long made = 0;
        for (long i = 0; i < messages; ++i) {
            test::ModernMessageDatabase::Message m;
            m.handle = handles[std::size_t(i) % handles.size()];
            m.date = test::ModernMessageDatabase::Seconds(1'700'000'000 + i * 60);
            m.fromMe = i % 3 == 0;
            if (made < pictures && i % every == 0) {
                char folder[64];
                std::snprintf(folder, sizeof folder, "%02lx/%02ld/GUID-%06ld", made % 256,
                              made % 100, made);
                const std::string path = std::string("Library/SMS/Attachments/") + folder +
                                         "/IMG_" + std::to_string(1000 + made) + ".JPG";
                m.text = "\xEF\xBF\xBC";
                m.files = {{"~/" + path, "IMG_" + std::to_string(1000 + made) + ".JPG",
                            "image/jpeg", "public.jpeg"}};
                std::string bytes = noise.substr(std::size_t(made) % 4096, size);
                bytes.replace(0, 11, noise.substr(0, 11));
                put(backup, "MediaDomain", path, bytes, sql);
                ++made;
            } else {
                m.text = "Message number " + std::to_string(i);
            }
            db.AddMessage(m);
        }
    }
    test::writeSampleAddressBook((scratch / "ab.db").string());
    put(backup, "HomeDomain", "Library/SMS/sms.db", test::readFile(scratch / "sms.db"), sql);
    put(backup, "HomeDomain", "Library/AddressBook/AddressBook.sqlitedb",
        test::readFile(scratch / "ab.db"), sql);
    test::execSql((backup / "Manifest.db").string(), sql);
    fs::remove_all(scratch);
    std::printf("%s: %ld messages, %ld pictures of %zu bytes\n", backup.c_str(), messages, pictures,
                size);
    return 0;
}
