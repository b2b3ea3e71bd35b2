// Writes the seed corpora of the fuzz targets, made by the same fixture builders the tests use:
//   make-seeds <folder>  ->  <folder>/record_reader, <folder>/archive, <folder>/sqlite_readers,
//                            <folder>/keybag, <folder>/mbdb, <folder>/typedstream,
//                            <folder>/link_frame
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "export/OrbxArchive.h"
#include "platform/LinkFrame.h"
#include "tests/support/BackupBuilder.h"
#include "tests/support/BplistBuilder.h"
#include "tests/support/MessageSchemas.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/TypedStreamBuilder.h"

namespace fs = std::filesystem;
using namespace quill;

namespace {

void save(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void recordSeeds(const fs::path& out, const std::string& smallDb) {
    using test::RecordField;
    save(out / "sms", test::buildBackupRecord("Library/SMS/sms.db", smallDb).bytes);
    save(out / "addressbook",
         test::buildBackupRecord("Library/AddressBook/AddressBook.sqlitedb", smallDb).bytes);
    save(out / "other", test::buildBackupRecord("Library/Notes/notes.db", "x").bytes);
    for (int offsetSize : {1, 2, 3, 4})
        save(out / ("layout" + std::to_string(offsetSize)),
             test::buildRecord({RecordField::data("Data", smallDb.substr(0, 100)),
                                RecordField::string("Path", "Library/SMS/sms.db")},
                               {offsetSize, 0, offsetSize == 2 ? std::size_t(300) : 0})
                 .bytes);
    save(out / "no-path", test::buildRecord({RecordField::data("Data", std::string(40, 'd')),
                                             RecordField::string("Domain", "HomeDomain")})
                              .bytes);
}

// A ZIP of the two entries stored without encryption, as another tool writes it.
void writePlainZip(const fs::path& path, const std::string& messages, const std::string& book,
                   int method) {
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    const std::pair<const char*, const std::string*> entries[] = {{"/sdbz.orb", &messages},
                                                                  {"/sabz.orb", &book}};
    for (const auto& [name, data] : entries) {
        zip_source_t* src = zip_source_buffer(za, data->data(), data->size(), 0);
        zip_int64_t i = zip_file_add(za, name, src, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(za, zip_uint64_t(i), method, 0);
    }
    zip_close(za);
}

void archiveSeeds(const fs::path& out, const fs::path& messages, const fs::path& book) {
    writeOrbxArchive(out / "default-password.orbx", messages, book, kDefaultArchivePassword);
    // The user's password the archive target tries after the default one.
    writeOrbxArchive(out / "user-password.orbx", messages, book, "fuzz-pw");
    writePlainZip(out / "deflated.zip", readAll(messages), readAll(book), ZIP_CM_DEFLATE);
    writePlainZip(out / "stored.zip", "messages", "contacts", ZIP_CM_STORE);
}

// Key bags of both derivations (with few rounds, which the target unlocks) and a manifest of
// the files a backup holds.
void backupSeeds(const fs::path& keybags, const fs::path& manifests) {
    const auto text = [](const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    };
    text(keybags / "sha256-and-sha1.bag", test::buildKeyBag("pw", 2, 3));
    text(keybags / "sha1-only.bag", test::buildKeyBag("pw", 0, 1));
    text(manifests / "Manifest.mbdb",
         test::buildMbdb(test::deviceFilesWith("sms.db bytes", "address book bytes")));
}

// Property lists as a backup holds them: its description, a backup record, and lists nested
// a few levels (binary and XML), each with a container that nests one level more.
void plistSeeds(const fs::path& out, const fs::path& backup) {
    const auto text = [](const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    };
    test::writeMbdbBackup(backup, test::deviceFilesWith("sms", "book"), {.password = "pw"});
    text(out / "Info.plist", readAll(backup / "Info.plist"));
    text(out / "Manifest.plist", readAll(backup / "Manifest.plist"));
    fs::remove_all(backup);
    save(out / "record.mdbackup", test::buildBackupRecord("Library/SMS/sms.db", "bytes").bytes);
    text(out / "nested.bplist", test::nestedArraysBplist(6));
    text(out / "nested.xml", test::nestedArraysXml(7));
    text(out / "commented.xml",
         "<plist><dict><key>a</key><!-- </dict> --><array><array/></array><![CDATA[<dict>]]>"
         "</dict></plist>");
}

// Message bodies as the phone archives them.
void typedStreamSeeds(const fs::path& out) {
    const std::pair<const char*, std::string> bodies[] = {
        {"short", test::typedStreamBody("See you at 8")},
        {"mutable", test::typedStreamBody("On my way", "NSMutableString")},
        {"emoji", test::typedStreamBody("Hi \xF0\x9F\x91\x8B")},
        {"empty", test::typedStreamBody("")},
        {"two-byte-length", test::typedStreamBody(std::string(300, 'x'))},
    };
    for (const auto& [name, bytes] : bodies)
        save(out / name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Message databases of the later layouts: the chat service's columns with a picture message,
// and the newer tables with a group chat, a body-only text, a reaction and an attachment.
void laterLayoutSeeds(const fs::path& out) {
    test::createMadridDatabase((out / "madrid.db").string(),
                               {{"+15552011234", 1300000000, "sms", 2},
                                {{}, 300000000, "chat", {}, 0, true, "+15552011234", 12289},
                                {"", 1300000100, {}, 2, 7}},
                               {{7, "+15553007788"}},
                               {{3, 1, "text/plain", "text_1.txt", "caption"},
                                {3, 2, "image/jpeg", "IMG_1.jpg", "\xFF\xD8"}});
    test::ModernMessageDatabase db((out / "modern.db").string());
    const auto ann = db.AddHandle("+15552011234"), bo = db.AddHandle("bo@mail.example");
    const auto one = db.AddChat("+15552011234", "", {ann});
    const auto group = db.AddChat("chat1", "", {ann, bo});
    db.AddMessage({.text = "hello", .handle = ann, .chat = one, .date = 500000000});
    db.AddMessage({.body = test::typedStreamBody("body only"),
                   .handle = ann,
                   .chat = one,
                   .fromMe = true,
                   .date = 600000000000000000});
    db.AddMessage({.text = "Liked", .handle = bo, .chat = group, .associatedType = 2001});
    db.AddMessage({.text = "\xEF\xBF\xBC", .handle = bo, .chat = group, .attachments = {"a.jpg"}});
    db.AddMessage({.text = "mine", .chat = group, .fromMe = true});
    db.Finish();

    // Crafted ones: a message table with its own ROWID column of fractions and a text date,
    // and an address book whose last-four table is a view.
    test::execSql((out / "own-rowid.db").string(),
                  "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);"
                  "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, chat_identifier TEXT);"
                  "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
                  "CREATE TABLE message (ROWID REAL, handle_id INTEGER, text TEXT, date INTEGER, "
                  "is_from_me INTEGER, attributedBody BLOB);"
                  "INSERT INTO handle VALUES (1, '+15550001111');"
                  "INSERT INTO message VALUES (1.5, 1, NULL, 5, 0, X'0401'), (1.25, 1, 'hi', "
                  "'soon', 0, NULL), (2, 1, 'ok', 7, 1, NULL);");
    test::execSql((out / "view-book.db").string(),
                  "CREATE TABLE message (address TEXT, date INTEGER, text TEXT, flags INTEGER);"
                  "INSERT INTO message VALUES ('+15550001111', 1, 'hi', 2);"
                  "CREATE VIEW ABPhoneLastFour AS SELECT 1 AS multivalue_id, '1111' AS value;");
}

// What the window link carries: the connector's copy-data reports, a close, a reply, and a
// stream of several frames as one read may deliver them.
void linkFrameSeeds(const fs::path& out) {
    const auto bytes = [](const QByteArray& a) {
        return std::vector<std::uint8_t>(a.begin(), a.end());
    };
    const QByteArray report =
        encodeLinkRequest({WM_COPYDATA, 0x1234, 0, 1, QByteArray("/home/user/sms.db")});
    const QByteArray close = encodeLinkRequest({WM_CLOSE, 0, 0, 0, {}});
    const QByteArray reply = encodeLinkReply(1);
    save(out / "copydata", bytes(report));
    save(out / "close", bytes(close));
    save(out / "reply", bytes(reply));
    save(out / "stream", bytes(report + reply + close + encodeLinkReply(-1)));
    save(out / "largest",
         bytes(encodeLinkRequest({WM_COPYDATA, 0, 0, 2, QByteArray(kLinkMaxPayload, 'x')})));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-seeds <folder>\n");
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path records = root / "record_reader", archives = root / "archive",
                   databases = root / "sqlite_readers", bodies = root / "typedstream";
    const fs::path keybags = root / "keybag", manifests = root / "mbdb",
                   frames = root / "link_frame", plists = root / "plist";
    for (const fs::path& p :
         {records, archives, databases, bodies, keybags, manifests, frames, plists})
        fs::create_directories(p);

    const fs::path messages = databases / "messages.db", book = databases / "addressbook.db",
                   both = databases / "both.db";
    test::writeSampleMessageDatabase(messages.string());
    test::writeSampleAddressBook(book.string());
    test::writeSampleMessageDatabase(both.string());
    test::writeSampleAddressBook(both.string());

    recordSeeds(records, readAll(messages));
    archiveSeeds(archives, messages, book);
    backupSeeds(keybags, manifests);
    typedStreamSeeds(bodies);
    laterLayoutSeeds(databases);
    linkFrameSeeds(frames);
    plistSeeds(plists, root / "backup");
    std::printf("seeds written to %s\n", root.c_str());
    return 0;
}
