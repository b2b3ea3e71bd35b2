#include "tests/support/BackupBuilder.h"

#include <plist/plist.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <stdexcept>

#include "link/BackupCrypto.h"
#include "tests/support/BplistBuilder.h"
#include "tests/support/Files.h"
#include "tests/support/SampleDatabases.h"

namespace quill::test {

namespace fs = std::filesystem;

namespace {

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

std::string toBinary(plist_t p) {
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(p, &bytes, &length);
    std::string out(bytes, length);
    plist_to_bin_free(bytes);
    return out;
}

std::string toXml(plist_t p) {
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(p, &bytes, &length);
    std::string out(bytes, length);
    plist_to_xml_free(bytes);
    return out;
}

plist_t data(const std::string& bytes) {
    return plist_new_data(bytes.data(), bytes.size());
}

void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    writeText(path, bytes);
}

void writeInfoPlist(const fs::path& folder, const BackupOptions& options) {
    PlistPtr info(plist_new_dict());
    plist_dict_set_item(info.get(), "Device Name", plist_new_string(options.deviceName.c_str()));
    if (!options.iosVersion.empty())
        plist_dict_set_item(info.get(), "Product Version",
                            plist_new_string(options.iosVersion.c_str()));
    plist_dict_set_item(info.get(), "Last Backup Date",
                        plist_new_date(std::int32_t(options.lastBackup - 978307200), 0));
    put(folder / "Info.plist", toXml(info.get()));
}

std::string bigEndian32(std::uint32_t n) {
    return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
}

std::string littleEndian32(std::uint32_t n) {
    return {char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
}

std::string item(const std::string& tag, const std::string& value) {
    return tag + bigEndian32(std::uint32_t(value.size())) + value;
}

// A key bag with its class keys in the clear, for writing encrypted fixtures.
struct Keys {
    std::string bag;
    std::map<std::uint32_t, std::string> classKeys;

    // A new file key, wrapped with class 3 and stored with its class in front.
    std::pair<std::string, std::string> newFileKey() const {
        std::string key = randomBytes(32);
        return {key, littleEndian32(3) + aesWrapKey(classKeys.at(3), key)};
    }
};

Keys makeKeys(const std::string& password, std::uint32_t sha256Rounds, std::uint32_t sha1Rounds) {
    Keys keys;
    const std::string salt = randomBytes(20), dpsl = randomBytes(20);
    std::string passcodeKey = password;
    if (sha256Rounds > 0) passcodeKey = pbkdf2Sha256(passcodeKey, dpsl, sha256Rounds);
    passcodeKey = pbkdf2Sha1(passcodeKey, salt, sha1Rounds);
    std::string& bag = keys.bag;
    bag += item("VERS", bigEndian32(3)) + item("TYPE", bigEndian32(1));
    bag += item("UUID", randomBytes(16)) + item("HMCK", randomBytes(40));
    bag +=
        item("WRAP", bigEndian32(0)) + item("SALT", salt) + item("ITER", bigEndian32(sha1Rounds));
    if (sha256Rounds > 0)
        bag += item("DPWT", bigEndian32(1)) + item("DPIC", bigEndian32(sha256Rounds)) +
               item("DPSL", dpsl);
    for (std::uint32_t c = 1; c <= 4; ++c) {
        keys.classKeys[c] = randomBytes(32);
        bag += item("UUID", randomBytes(16)) + item("CLAS", bigEndian32(c)) +
               item("WRAP", bigEndian32(2)) + item("KTYP", bigEndian32(0)) +
               item("WPKY", aesWrapKey(passcodeKey, keys.classKeys[c]));
    }
    return keys;
}

void writeManifestPlist(const fs::path& folder, const BackupOptions& options, const Keys* keys,
                        const std::optional<std::string>& manifestKey) {
    PlistPtr manifest(plist_new_dict());
    plist_dict_set_item(manifest.get(), "IsEncrypted", plist_new_bool(keys != nullptr));
    if (keys) plist_dict_set_item(manifest.get(), "BackupKeyBag", data(keys->bag));
    if (manifestKey) plist_dict_set_item(manifest.get(), "ManifestKey", data(*manifestKey));
    plist_t lockdown = plist_new_dict();
    plist_dict_set_item(lockdown, "ProductVersion", plist_new_string(options.iosVersion.c_str()));
    plist_dict_set_item(manifest.get(), "Lockdown", lockdown);
    put(folder / "Manifest.plist", toBinary(manifest.get()));
}

std::string mbdbString(const std::string& s) {
    if (s.empty()) return "\xFF\xFF";
    return std::string{char(s.size() >> 8), char(s.size())} + s;
}

std::string mbdbRecord(const DeviceFile& f, const std::string& key, std::uint64_t size,
                       std::uint8_t protectionClass) {
    std::string r = mbdbString(f.domain) + mbdbString(f.path) + mbdbString("") +
                    mbdbString(std::string(20, '\x11')) + mbdbString(key);
    r += std::string{char(0x81), char(0xA4)};  // a regular file, rw-r--r--
    r += std::string(8 + 4 + 4 + 12, '\0');    // inode, user, group, three times
    for (int shift = 56; shift >= 0; shift -= 8)
        r.push_back(char(size >> shift));
    r.push_back(char(protectionClass));
    r.push_back(char(1));  // one property
    r += mbdbString("com.apple.test") + mbdbString("value");
    return r;
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// A file's record in Manifest.db: a keyed archive of an MBFile.
std::string fileRecord(const DeviceFile& f, const std::optional<std::string>& key) {
    PlistPtr archive(plist_new_dict());
    plist_dict_set_item(archive.get(), "$version", plist_new_uint(100000));
    plist_dict_set_item(archive.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(1));
    plist_dict_set_item(archive.get(), "$top", top);
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "Size", plist_new_uint(f.bytes.size()));
    plist_dict_set_item(root, "ProtectionClass", plist_new_uint(3));
    plist_dict_set_item(root, "RelativePath", plist_new_uid(2));
    if (key) plist_dict_set_item(root, "EncryptionKey", plist_new_uid(3));
    plist_array_append_item(objects, root);
    plist_array_append_item(objects, plist_new_string(f.path.c_str()));
    if (key) {
        plist_t wrapped = plist_new_dict();
        plist_dict_set_item(wrapped, "NS.data", data(*key));
        plist_array_append_item(objects, wrapped);
    }
    plist_dict_set_item(archive.get(), "$objects", objects);
    return toBinary(archive.get());
}

}  // namespace

std::vector<DeviceFile> deviceFilesWith(const std::string& messageDb,
                                        const std::string& addressBook) {
    return {
        {"HomeDomain", "Library/Preferences/com.apple.sms.plist", "preferences, not messages"},
        {"MediaDomain", "Library/SMS/sms.db", "not the message database"},
        {"HomeDomain", "Library/SMS/sms.db", messageDb},
        {"HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", addressBook},
    };
}

void writeRecordsBackup(const fs::path& folder, const std::vector<DeviceFile>& files,
                        const BackupOptions& options) {
    fs::create_directories(folder);
    int n = 0;
    for (const DeviceFile& f : files) {
        // The record reader goes by path alone: files of other domains are left out here.
        if (f.domain != "HomeDomain") continue;
        writeFile(folder / (std::to_string(n++) + ".mdbackup"),
                  buildBackupRecord(f.path, f.bytes).bytes);
    }
    writeInfoPlist(folder, options);
}

void writeMdinfoBackup(const fs::path& folder, const std::vector<DeviceFile>& files,
                       const BackupOptions& options) {
    fs::create_directories(folder);
    for (const DeviceFile& f : files) {
        const std::string name = sha1Hex(f.domain + "-" + f.path);
        PlistPtr metadata(plist_new_dict());
        plist_dict_set_item(metadata.get(), "Domain", plist_new_string(f.domain.c_str()));
        plist_dict_set_item(metadata.get(), "Path", plist_new_string(f.path.c_str()));
        plist_dict_set_item(metadata.get(), "Version", plist_new_string("3.0"));
        PlistPtr info(plist_new_dict());
        plist_dict_set_item(info.get(), "Metadata", data(toBinary(metadata.get())));
        plist_dict_set_item(info.get(), "AuthVersion", plist_new_string("1.0"));
        put(folder / (name + ".mdinfo"), toBinary(info.get()));
        put(folder / (name + ".mddata"), f.bytes);
    }
    writeInfoPlist(folder, options);
    writeManifestPlist(folder, options, nullptr, std::nullopt);
}

std::string buildMbdb(const std::vector<DeviceFile>& files) {
    std::string mbdb("mbdb\x05\x00", 6);
    for (const DeviceFile& f : files)
        mbdb += mbdbRecord(f, "", f.bytes.size(), 0);
    return mbdb;
}

std::string buildKeyBag(const std::string& password, std::uint32_t sha256Rounds,
                        std::uint32_t sha1Rounds) {
    return makeKeys(password, sha256Rounds, sha1Rounds).bag;
}

void writeMbdbBackup(const fs::path& folder, const std::vector<DeviceFile>& files,
                     const BackupOptions& options) {
    fs::create_directories(folder);
    std::optional<Keys> keys;
    if (options.password)
        keys = makeKeys(*options.password, options.sha256Rounds, options.sha1Rounds);
    std::string mbdb("mbdb\x05\x00", 6);
    for (const DeviceFile& f : files) {
        std::string stored = f.bytes, key;
        if (keys) {
            auto [fileKey, wrapped] = keys->newFileKey();
            stored = aesCbcEncrypt(fileKey, f.bytes);
            key = wrapped;
        }
        mbdb += mbdbRecord(f, key, f.bytes.size(), keys ? 3 : 0);
        put(folder / sha1Hex(f.domain + "-" + f.path), stored);
    }
    put(folder / "Manifest.mbdb", mbdb);
    writeInfoPlist(folder, options);
    writeManifestPlist(folder, options, keys ? &*keys : nullptr, std::nullopt);
}

void writeManifestDbBackup(const fs::path& folder, const std::vector<DeviceFile>& files,
                           const BackupOptions& options) {
    fs::create_directories(folder);
    std::optional<Keys> keys;
    if (options.password)
        keys = makeKeys(*options.password, options.sha256Rounds, options.sha1Rounds);

    // The manifest is built beside the backup, then moved in (encrypted when the backup is).
    const fs::path plainManifest = folder.parent_path() / (folder.filename().string() + ".mdb");
    fs::remove(plainManifest);
    std::string sql =
        "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags "
        "INTEGER, file BLOB); CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB);"
        "INSERT INTO Files VALUES ('" +
        sha1Hex("HomeDomain-Library/SMS") + "', 'HomeDomain', 'Library/SMS', 2, NULL);";
    for (const DeviceFile& f : files) {
        const std::string id = sha1Hex(f.domain + "-" + f.path);
        std::string stored = f.bytes;
        std::optional<std::string> key;
        if (keys) {
            auto [fileKey, wrapped] = keys->newFileKey();
            stored = aesCbcEncrypt(fileKey, f.bytes);
            key = wrapped;
        }
        put(folder / id.substr(0, 2) / id, stored);
        sql += "INSERT INTO Files VALUES ('" + id + "', '" + f.domain + "', '" + f.path +
               "', 1, X'" + hex(fileRecord(f, key)) + "');";
    }
    execSql(plainManifest.string(), sql);

    std::optional<std::string> manifestKey;
    std::string manifestBytes = readFile(plainManifest);
    fs::remove(plainManifest);
    if (keys && !options.plainManifest) {
        const std::string key = randomBytes(32);
        manifestKey = littleEndian32(4) + aesWrapKey(keys->classKeys.at(4), key);
        manifestBytes = aesCbcEncrypt(key, manifestBytes);
    }
    put(folder / "Manifest.db", manifestBytes);
    writeInfoPlist(folder, options);
    writeManifestPlist(folder, options, keys ? &*keys : nullptr, manifestKey);
}

}  // namespace quill::test
