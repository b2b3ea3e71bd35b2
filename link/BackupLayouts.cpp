// One reader per backup layout, behind BackupReader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "common/CaseInsensitive.h"
#include "common/FileIo.h"
#include "link/BackupCrypto.h"
#include "link/BackupReader.h"
#include "link/Mbdb.h"
#include "link/Plist.h"
#include "store/SQLiteDatabase.h"

namespace quill {

namespace fs = std::filesystem;

namespace {

// A file the manifest gives a key is encrypted, whatever Manifest.plist says of the backup,
// unless its content says otherwise: copied as it is, it would pass for a damaged database.
class EncryptedFileError : public Error {
public:
    using Error::Error;
};

constexpr const char* kEncryptedUnsaid =
    "it is encrypted, but Manifest.plist does not say that the backup is";

// The first bytes of every SQLite database. Both files read from a backup are databases, so a
// file that begins with them is plain, whatever its record says: a backup decrypted by another
// tool keeps the records (and their keys) of the encrypted one. Cipher text begins so only by
// a chance of one in 2^128.
constexpr std::string_view kSQLiteHeader{"SQLite format 3\0", 16};

bool isPlainDatabase(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kSQLiteHeader.size() &&
           std::memcmp(bytes.data(), kSQLiteHeader.data(), kSQLiteHeader.size()) == 0;
}

// Writes one file of the backup as a working file: copied, or decrypted with its own key.
void writeBackupFile(const BackupFile& source, const fs::path& target, const KeyBag* keys) {
    MappedFile in(source.file);
    if (isPlainDatabase(in.bytes()))
        keys = nullptr;
    else if (keys == nullptr && source.keyed)
        throw EncryptedFileError(kEncryptedUnsaid);
    AtomicFileWriter out(target);
    if (keys != nullptr) {
        if (!source.key) throw Error("The encrypted backup has no key for " + source.name);
        const std::string key =
            keys->unwrapFileKey(source.key->protectionClass, source.key->wrappedKey);
        decryptFileTo(key, in.bytes(), source.size, out);
    } else {
        out.write(in.bytes());
    }
    out.flush();
    out.commit();
}

// The layouts with a manifest: the two databases are looked up by domain and path.
class ManifestReader : public BackupReader, public BackupManifest {
public:
    ManifestReader(fs::path folder, const KeyBag* keys) : folder_(std::move(folder)), keys_(keys) {}

    BackupManifest* manifest(const LogSink& log) override {
        loadOnce(log);
        return this;
    }

    void copyFile(const BackupFile& source, const fs::path& target) override {
        // Read where it lies, and only inside the backup.
        const std::optional<fs::path> inside = insideFolder(folder_, source.file);
        if (!inside)
            throw Error(source.name +
                        " is a link that leads out of the backup folder: not followed");
        if (keys_ != nullptr) {
            if (!source.key) throw Error("The encrypted backup has no key for " + source.name);
            MappedFile in(*inside);
            AtomicFileWriter out(target);
            const std::string key =
                keys_->unwrapFileKey(source.key->protectionClass, source.key->wrappedKey);
            decryptFileTo(key, in.bytes(), source.size, out);
            out.commit();
            return;
        }
        // A plain file is copied by the kernel, as cp does. The link resolved above is not
        // followed again: a file swapped for a link since then is refused.
        const int fd = ::open(inside->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) throw Error(describeErrno("Cannot read file", *inside));
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            throw Error("Cannot read file " + inside->string() + ": not a file");
        AtomicFileWriter out(target);
        out.writeFrom(fd, *inside);
        out.commit();
    }

    ExtractedDatabases extract(const fs::path& outFolder, const LogSink& log) override {
        loadOnce(log);
        ExtractedDatabases found;
        const struct {
            std::string_view devicePath;
            std::string_view workFile;
            std::string ExtractedDatabases::*result;
        } wanted[] = {
            {kMessageDbDevicePath, kMessageDbFile, &ExtractedDatabases::messageRecord},
            {kAddressBookDevicePath, kAddressBookFile, &ExtractedDatabases::addressBookRecord},
        };
        for (const auto& w : wanted) {
            try {
                std::optional<BackupFile> file = find(kHomeDomain, w.devicePath);
                if (!file) continue;
                // Read where it lies, and only inside the backup.
                std::optional<fs::path> inside = insideFolder(folder_, file->file);
                if (!inside)
                    throw Error(file->name +
                                " is a link that leads out of the backup folder: not followed");
                file->file = std::move(*inside);
                try {
                    writeBackupFile(*file, outFolder / w.workFile, keys_);
                } catch (const EncryptedFileError&) {
                    if (w.result == &ExtractedDatabases::messageRecord)
                        found.messageEncrypted = true;
                    throw;
                }
                found.*w.result = file->name;
            } catch (const std::exception& e) {
                if (log)
                    log("Cannot read " + std::string(kHomeDomain) + "-" +
                        std::string(w.devicePath) + ": " + e.what());
            }
        }
        return found;
    }

protected:
    // Reads the manifest. Throws quill::Error when it cannot be read.
    virtual void load(const LogSink& log) = 0;
    void loadOnce(const LogSink& log) {
        if (loaded_) return;
        load(log);
        loaded_ = true;
    }

    bool loaded_ = false;
    fs::path folder_;
    const KeyBag* keys_;
};

// ---- *.mdbackup records ----------------------------------------------------------------------

class RecordsReader : public BackupReader {
public:
    explicit RecordsReader(fs::path folder) : folder_(std::move(folder)) {}
    ExtractedDatabases extract(const fs::path& outFolder, const LogSink& log) override {
        return extractDatabases(folder_, outFolder, log);
    }

private:
    fs::path folder_;
};

// ---- *.mdinfo / *.mddata ---------------------------------------------------------------------

class MdinfoReader : public ManifestReader {
public:
    using ManifestReader::ManifestReader;

protected:
    void load(const LogSink& log) override {
        std::error_code ec;
        std::vector<fs::path> infos;
        fs::directory_iterator it(folder_, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec))
            if (equalsIgnoreCase(it->path().extension().string(), ".mdinfo"))
                infos.push_back(it->path());
        if (ec) throw Error("Cannot read folder " + folder_.string() + ": " + ec.message());
        std::sort(infos.begin(), infos.end());
        for (const fs::path& info : infos) {
            try {
                if (!insideFolder(folder_, info))
                    throw Error("a link that leads out of the backup folder: not followed");
                const Plist outer = Plist::fromFile(info);
                const std::optional<std::string> metadata = plistDataItem(outer.root(), "Metadata");
                if (!metadata) throw Error("no Metadata");
                const Plist inner{asBytes(*metadata)};
                const std::optional<std::string> domain = plistString(inner.root(), "Domain");
                const std::optional<std::string> path = plistString(inner.root(), "Path");
                if (!domain || !path) throw Error("no Domain or Path in its Metadata");
                fs::path data = info;
                data.replace_extension(".mddata");
                files_[{*domain, *path}] = {data, data.filename().string(), {}, {}};
            } catch (const std::exception& e) {
                if (log) log("Cannot read " + info.filename().string() + ": " + e.what());
            }
        }
    }

    std::optional<BackupFile> find(std::string_view domain, std::string_view path) override {
        auto it = files_.find({std::string(domain), std::string(path)});
        if (it == files_.end()) return std::nullopt;
        return it->second;
    }

    std::vector<std::string> pathsUnder(std::string_view domain, std::string_view prefix) override {
        std::vector<std::string> paths;
        for (auto it = files_.lower_bound({std::string(domain), std::string(prefix)});
             it != files_.end() && it->first.first == domain &&
             it->first.second.starts_with(prefix);
             ++it)
            paths.push_back(it->first.second);
        return paths;
    }

private:
    std::map<std::pair<std::string, std::string>, BackupFile> files_;
};

// ---- Manifest.mbdb ---------------------------------------------------------------------------

class MbdbReader : public ManifestReader {
public:
    using ManifestReader::ManifestReader;

protected:
    void load(const LogSink&) override {
        MappedFile manifest(folder_ / "Manifest.mbdb");
        records_ = parseMbdb(manifest.bytes());
        // A later record of the same file replaces an earlier one.
        for (std::size_t i = 0; i < records_.size(); ++i)
            if (records_[i].isRegularFile()) index_[{records_[i].domain, records_[i].path}] = i;
    }

    std::optional<BackupFile> find(std::string_view domain, std::string_view path) override {
        auto found = index_.find({std::string(domain), std::string(path)});
        if (found == index_.end()) return std::nullopt;
        const MbdbRecord* match = &records_[found->second];
        const std::string name = sha1Hex(match->domain + "-" + match->path);
        BackupFile file{folder_ / name, name, {}, match->size};
        if (!match->encryptionKey.empty()) {
            file.keyed = true;
            if (keys_ != nullptr) file.key = StoredFileKey::parse(match->encryptionKey);
        }
        return file;
    }

    std::vector<std::string> pathsUnder(std::string_view domain, std::string_view prefix) override {
        std::vector<std::string> paths;
        for (auto it = index_.lower_bound({std::string(domain), std::string(prefix)});
             it != index_.end() && it->first.first == domain &&
             it->first.second.starts_with(prefix);
             ++it)
            paths.push_back(it->first.second);
        return paths;
    }

private:
    std::vector<MbdbRecord> records_;
    std::map<std::pair<std::string, std::string>, std::size_t> index_;
};

// ---- Manifest.db -----------------------------------------------------------------------------

// A file's record in Manifest.db's column "file": a keyed archive whose root object holds
// "Size", "ProtectionClass" and "EncryptionKey" (the latter a data object, or one wrapped in
// an NSData dictionary).
struct FileRecord {
    std::optional<std::uint64_t> size;
    std::optional<std::string> encryptionKey;
};

plist_t resolveUid(plist_t objects, plist_t node) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_UID) return node;
    std::uint64_t uid = 0;
    plist_get_uid_val(node, &uid);
    if (objects == nullptr || plist_get_node_type(objects) != PLIST_ARRAY ||
        uid >= plist_array_get_size(objects))
        return nullptr;
    return plist_array_get_item(objects, std::uint32_t(uid));
}

FileRecord parseFileRecord(std::string_view blob) {
    const Plist archive{asBytes(blob)};
    if (!archive) throw Error("its file record is not a property list");
    plist_t objects = plistItem(archive.root(), "$objects");
    plist_t root = resolveUid(objects, plistItem(plistItem(archive.root(), "$top"), "root"));
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT)
        throw Error("its file record has no root object");
    FileRecord record;
    record.size = plistUnsigned(root, "Size");
    plist_t key = resolveUid(objects, plistItem(root, "EncryptionKey"));
    record.encryptionKey = plistData(key);
    if (!record.encryptionKey) record.encryptionKey = plistDataItem(key, "NS.data");
    return record;
}

// A fileID names a file two levels down in the backup folder; only hexadecimal digits may do.
bool isFileId(std::string_view id) {
    if (id.size() != 40) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::string sqlText(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted.push_back(c);
        if (c == '\'') quoted.push_back('\'');
    }
    return quoted + "'";
}

class ManifestDbReader : public ManifestReader {
public:
    using ManifestReader::ManifestReader;

protected:
    void load(const LogSink&) override {
        const fs::path path = folder_ / "Manifest.db";
        std::optional<std::string> manifestKey;
        if (keys_ != nullptr)
            manifestKey =
                plistDataItem(Plist::fromFile(folder_ / "Manifest.plist").root(), "ManifestKey");
        if (manifestKey && !isPlainDatabase(MappedFile(path).bytes())) {
            // The manifest itself is encrypted: it is decrypted in memory only.
            const StoredFileKey stored = StoredFileKey::parse(*manifestKey);
            const std::string key = keys_->unwrapFileKey(stored.protectionClass, stored.wrappedKey);
            MappedFile encrypted(path);
            // Whatever follows the last page (the cipher's padding) is not read by SQLite, so
            // the manifest is taken whole instead of trusting a padding nothing records.
            db_ = TSQLiteDatabase::FromImage(
                decryptFileBytes(key, encrypted.bytes(), encrypted.bytes().size()));
            requireFilesTable();
            return;
        }
        std::string openError;
        db_ = std::make_unique<TSQLiteDatabase>(
            path, [&openError](const std::string& text) { openError = text; }, OpenMode::ReadOnly);
        if (!openError.empty()) throw Error("Cannot open " + path.string());
        requireFilesTable();
    }

    // The manifest's files are looked up in a table of its own; a view or a virtual table of
    // that name would run the backup author's code on every lookup.
    void requireFilesTable() {
        const std::string type = db_->TableType("Files");
        if (type != "table")
            throw Error("Manifest.db is not a manifest: " +
                        (type.empty() ? std::string("it has no Files table")
                                      : "its Files table is a " + type));
    }

    std::optional<BackupFile> find(std::string_view domain, std::string_view path) override {
        const std::map<std::string, std::int64_t, std::less<>>& files = domainFiles(domain);
        auto found = files.find(path);
        if (found == files.end()) return std::nullopt;
        TSQLiteTable rows = db_->GetTable("SELECT fileID, file FROM Files WHERE rowid = " +
                                          std::to_string(found->second));
        if (rows.Count() == 0) return std::nullopt;
        rows.First();
        const std::string id = rows.FieldAsString(rows.FieldIndex("fileID"));
        if (!isFileId(id)) throw Error("the manifest names it by a bad fileID");
        BackupFile file{folder_ / id.substr(0, 2) / id, id, {}, {}};
        const std::size_t blobColumn = rows.FieldIndex("file");
        if (keys_ == nullptr) {
            // A record that cannot be read says nothing either way; one with a key does.
            if (rows.FieldHasBytes(blobColumn)) {
                std::optional<FileRecord> record;
                try {
                    record = parseFileRecord(rows.FieldAsView(blobColumn));
                } catch (const std::exception&) {
                }
                file.keyed = record && record->encryptionKey;
            }
        } else {
            if (!rows.FieldHasBytes(blobColumn)) throw Error("it has no file record");
            FileRecord record = parseFileRecord(rows.FieldAsView(blobColumn));
            if (!record.encryptionKey) throw Error("its file record has no key");
            file.key = StoredFileKey::parse(*record.encryptionKey);
            file.size = record.size;
        }
        return file;
    }

    std::vector<std::string> pathsUnder(std::string_view domain, std::string_view prefix) override {
        const std::map<std::string, std::int64_t, std::less<>>& files = domainFiles(domain);
        std::vector<std::string> paths;
        for (auto it = files.lower_bound(prefix);
             it != files.end() && it->first.starts_with(prefix); ++it)
            paths.push_back(it->first);
        return paths;
    }

private:
    // The regular files of a domain by path, each with the row of its first record: read once
    // per domain, so that a thousand lookups cost one pass over the table.
    const std::map<std::string, std::int64_t, std::less<>>& domainFiles(std::string_view domain) {
        auto known = domains_.find(domain);
        if (known != domains_.end()) return known->second;
        std::map<std::string, std::int64_t, std::less<>>& files = domains_[std::string(domain)];
        TSQLiteTable rows = db_->GetTable("SELECT rowid, relativePath FROM Files WHERE domain = " +
                                          sqlText(domain) + " AND flags = 1 ORDER BY rowid");
        for (rows.First(); !rows.Eof(); rows.Next())
            if (!rows.FieldHasBytes(0) && rows.FieldHasBytes(1))
                files.try_emplace(rows.FieldAsString(1), rows.FieldAsInteger(0));
        return files;
    }

    std::unique_ptr<TSQLiteDatabase> db_;
    std::map<std::string, std::map<std::string, std::int64_t, std::less<>>, std::less<>> domains_;
};

}  // namespace

ExtractedDatabases extractBackup(const fs::path& folder, const fs::path& outFolder,
                                 const std::optional<std::string>& password, const LogSink& log) {
    const BackupDescription description = describeBackup(folder);
    std::optional<KeyBag> keys;
    if (description.encrypted) {
        if (!password) throw Error("The backup is encrypted: its password is needed");
        keys = readBackupKeyBag(folder);
        if (!keys->unlock(*password)) throw WrongPasswordError();
    }
    return openBackupReader(folder, description, keys ? &*keys : nullptr)->extract(outFolder, log);
}

std::unique_ptr<BackupReader> openBackupReader(const fs::path& folder,
                                               const BackupDescription& description,
                                               const KeyBag* keys) {
    if (description.encrypted) {
        if (keys == nullptr || !keys->unlocked())
            throw Error("The backup is encrypted: its password is needed");
        if (description.layout == BackupLayout::Records ||
            description.layout == BackupLayout::MdinfoMddata)
            throw Error("Encrypted backups of the " + std::string(layoutName(description.layout)) +
                        " layout cannot be read");
    } else {
        keys = nullptr;
    }
    switch (description.layout) {
        case BackupLayout::Records:
            return std::make_unique<RecordsReader>(folder);
        case BackupLayout::MdinfoMddata:
            return std::make_unique<MdinfoReader>(folder, keys);
        case BackupLayout::Mbdb:
            return std::make_unique<MbdbReader>(folder, keys);
        case BackupLayout::ManifestDb:
            return std::make_unique<ManifestDbReader>(folder, keys);
    }
    throw Error("Unknown backup layout");
}

}  // namespace quill
