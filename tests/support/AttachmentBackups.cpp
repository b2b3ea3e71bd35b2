#include "tests/support/AttachmentBackups.h"

#include <zlib.h>

#include <random>

#include "tests/support/Files.h"
#include "tests/support/MessageSchemas.h"
#include "tests/support/SampleDatabases.h"

namespace quill::test {

namespace fs = std::filesystem;

namespace {

std::string bigEndian32(std::uint32_t n) {
    return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
}

std::string pngChunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = std::uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return bigEndian32(std::uint32_t(data.size())) + body + bigEndian32(crc);
}

std::string randomRun(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = char(random());
    return bytes;
}

}  // namespace

std::string pngPicture(int width, int height, unsigned rgb) {
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');  // no filter
        for (int x = 0; x < width; ++x)
            raw += {char(rgb >> 16), char(rgb >> 8), char(rgb)};
    }
    uLongf size = compressBound(uLong(raw.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
              reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 9);
    packed.resize(size);
    const std::string header = bigEndian32(std::uint32_t(width)) +
                               bigEndian32(std::uint32_t(height)) +
                               std::string{8, 2, 0, 0, 0};  // 8 bits, RGB
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", packed) + pngChunk("IEND", "");
}

std::string jpegLikeBytes(std::size_t size, unsigned seed) {
    const std::string head("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
    return head + randomRun(size > head.size() ? size - head.size() : 0, seed);
}

std::string heicLikeBytes(std::size_t size, unsigned seed) {
    const std::string head = bigEndian32(24) + "ftypheic" + bigEndian32(0) + "mif1heic";
    return head + randomRun(size > head.size() ? size - head.size() : 0, seed);
}

AttachmentBackup modernAttachmentBackup(const fs::path& messageDb, std::size_t heicSize) {
    AttachmentBackup b;
    const std::string png = pngPicture(40, 30, 0x3366cc), jpeg = jpegLikeBytes(20'000, 1),
                      heic = heicLikeBytes(heicSize, 2), voice = "caff" + randomRun(9'000, 3),
                      inHome = jpegLikeBytes(700, 4);
    const std::string pngPath = "Library/SMS/Attachments/0a/10/P-1/IMG_0001.PNG",
                      jpegPath = "Library/SMS/Attachments/0b/11/J-2/IMG_0002.JPG",
                      heicPath = "Library/SMS/Attachments/0c/12/H-3/IMG_0066.HEIC",
                      voicePath = "Library/SMS/Attachments/0d/13/V-4/Audio Message.caf",
                      lostPath = "Library/SMS/Attachments/0e/14/L-5/IMG_0099.JPG",
                      varPath = "Library/SMS/Attachments/0f/15/W-6/IMG_0007.JPG";
    {
        ModernMessageDatabase db(messageDb.string());
        const std::int64_t anna = db.AddHandle("+15550001111");
        const std::int64_t chat = db.AddChat("+15550001111", "", {anna});
        using File = ModernMessageDatabase::Message::File;
        const std::string mark = "\xEF\xBF\xBC";
        auto add = [&](std::string text, std::vector<File> files) {
            ModernMessageDatabase::Message m;
            m.text = std::move(text);
            m.handle = anna;
            m.chat = chat;
            m.date = ModernMessageDatabase::Seconds(1'700'000'000 + std::int64_t(files.size()));
            m.files = std::move(files);
            db.AddMessage(m);
        };
        add(mark + "Look" + mark,
            {{"~/" + pngPath, "IMG_0001.PNG", "image/png", "public.png"},
             {"~/" + heicPath, "IMG_0066.HEIC", "image/heic", "public.heic"}});
        add(mark, {{"~/" + jpegPath, "IMG_0002.JPG", "image/jpeg", "public.jpeg"}});
        add(mark,
            {{"~/" + voicePath, "Audio Message.caf", "audio/x-caf", "com.apple.coreaudio-format"}});
        add(mark, {{"~/" + lostPath, "IMG_0099.JPG", "image/jpeg", "public.jpeg"}});
        add(mark, {{"/var/mobile/" + varPath, "IMG_0007.JPG", "image/jpeg", "public.jpeg"}});
        add(mark, {{"~/Library/SMS/Attachments/../../../../outside.txt", "outside.txt",
                    "text/plain", "public.plain-text"}});
        add(mark, {{"/etc/passwd", "passwd", "text/plain", "public.plain-text"}});
        add("again " + mark, {{"~/" + pngPath, "IMG_0001.PNG", "image/png", "public.png"}});
        add("no file", {});
    }
    const std::string book = messageDb.string() + ".ab";
    writeSampleAddressBook(book);
    b.files = deviceFilesWith(readFile(messageDb), readFile(book));
    fs::remove(book);
    for (const auto& [path, bytes] :
         {std::pair{pngPath, png}, std::pair{jpegPath, jpeg}, std::pair{heicPath, heic},
          std::pair{voicePath, voice}, std::pair{varPath, inHome}}) {
        b.files.push_back({"MediaDomain", path, bytes});
        b.expected[path] = bytes;
    }
    // The manifest lists the name with "..", as a crafted backup may: it is never asked for.
    b.files.push_back(
        {"MediaDomain", "Library/SMS/Attachments/../../../../outside.txt", "crafted"});
    b.missing = 1;
    b.refused = 2;
    return b;
}

AttachmentBackup partsAttachmentBackup(const fs::path& messageDb) {
    AttachmentBackup b;
    const std::string jpeg = jpegLikeBytes(30'000, 7), preview = jpegLikeBytes(900, 8);
    createMadridDatabase(messageDb.string(),
                         {LegacyRow{.address = std::string("+15550002222"),
                                    .date = 1'300'000'000,
                                    .text = std::string("hello"),
                                    .flags = 2},
                          LegacyRow{.date = 1'300'000'100, .flags = 2, .groupId = 7},
                          LegacyRow{.date = 1'300'000'200, .flags = 3, .groupId = 7},
                          LegacyRow{.date = 10'000'000,
                                    .text = std::string("\xEF\xBF\xBC"),
                                    .isMadrid = true,
                                    .madridHandle = std::string("+15550002222"),
                                    .madridFlags = 12289}},
                         {{7, "+15550002222"}},
                         {{2, 0, "application/smil", "smil.xml", std::string("<smil/>")},
                          {2, 1, "image/jpeg", "IMG_0003.jpg", std::nullopt},
                          {2, 2, "text/plain", "text_0.txt", std::string("from the beach")},
                          {3, 1, "image/jpeg", "IMG_0004.jpg", std::nullopt}});
    // The chat service's attachment of the fourth message, named by its path on the phone.
    const std::string madridPath = "Library/SMS/Attachments/5a/10/M-1/IMG_0005.JPG";
    execSql(messageDb.string(),
            "CREATE TABLE madrid_attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, "
            "attachment_guid TEXT UNIQUE, created_date INTEGER, start_date INTEGER, filename "
            "TEXT, uti_type TEXT, mime_type TEXT, transfer_state INTEGER, is_incoming INTEGER, "
            "message_id INTEGER);"
            "INSERT INTO madrid_attachment (attachment_guid,filename,uti_type,mime_type,"
            "message_id) VALUES ('M-1','/var/mobile/" +
                madridPath + "','public.jpeg','image/jpeg',4);");
    const std::string madridJpeg = jpegLikeBytes(12'000, 9);
    const std::string book = messageDb.string() + ".ab";
    writeSampleAddressBook(book);
    b.files = deviceFilesWith(readFile(messageDb), readFile(book));
    fs::remove(book);
    b.files.push_back({"MediaDomain", "Library/SMS/Parts/3c/07/2-1.jpg", jpeg});
    b.files.push_back({"MediaDomain", "Library/SMS/Parts/3c/07/2-1-preview", preview});
    b.expected["Library/SMS/Parts/2-1.jpg"] = jpeg;
    b.files.push_back({"MediaDomain", madridPath, madridJpeg});
    b.expected[madridPath] = madridJpeg;
    b.missing = 1;
    return b;
}

}  // namespace quill::test
