#include "store/SQLiteDatabase.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>

#include "common/CaseInsensitive.h"
#include "common/Error.h"

namespace quill {

namespace {

struct StatementCloser {
    void operator()(sqlite3_stmt* st) const noexcept { sqlite3_finalize(st); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// The kind of a column from its declared type, by SQLite's own rules of type affinity: a type
// containing "INT" is an integer; "CHAR", "CLOB" or "TEXT", text; "BLOB", a blob; "REAL", "FLOA"
// or "DOUB", a float; any other type is numeric, kept as a float.
ColumnKind kindFromDeclaredType(std::string_view declared) {
    const std::string type = [&] {
        std::string upper(declared);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = char(c - 32);
        return upper;
    }();
    auto has = [&](std::string_view part) { return type.find(part) != std::string::npos; };
    if (has("INT")) return ColumnKind::Integer;
    if (has("CHAR") || has("CLOB") || has("TEXT")) return ColumnKind::Text;
    if (has("BLOB")) return ColumnKind::Blob;
    return ColumnKind::Float;
}

ColumnKind kindFromStorageClass(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return ColumnKind::Integer;
        case SQLITE_FLOAT:
            return ColumnKind::Float;
        case SQLITE_BLOB:
            return ColumnKind::Blob;
        case SQLITE_NULL:
            return ColumnKind::Null;
        default:
            return ColumnKind::Text;
    }
}

std::string upperCase(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return out;
}

// The URI of a database that is opened read-only and immutable: an absolute path with every
// byte outside a small safe set percent-encoded, so that "?", "#" and "%" stay part of the name.
std::string immutableUri(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    std::string uri = "file://";
    for (const unsigned char c : absolute.string()) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
            uri.push_back(char(c));
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            uri.push_back('%');
            uri.push_back(kHex[c >> 4]);
            uri.push_back(kHex[c & 15]);
        }
    }
    return uri + "?immutable=1";
}

// The files beside a database that may hold changes not yet in the file itself: a write-ahead
// log (committed rows) or a rollback journal (the pages of a transaction that never finished).
constexpr const char* kSideFileSuffixes[] = {"-wal", "-journal"};

bool hasSideFiles(const std::string& utf8) {
    std::error_code ec;
    for (const char* suffix : kSideFileSuffixes)
        if (std::filesystem::exists(utf8 + suffix, ec)) return true;
    return false;
}

// Copies a file into the private folder, readable by its owner only.
void copyPrivately(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, ec);
    if (!ec)
        std::filesystem::permissions(
            to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    if (ec) throw Error("Cannot copy " + from.string() + " to a private folder: " + ec.message());
}

// How many virtual machine steps SQLite takes between two reports to the work bound.
constexpr int kStepsPerReport = 10000;

// Throws quill::Error unless the path names a regular file; looks without waiting on it.
void checkRegularFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return;  // the open of the database says why
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) throw Error("Failed to open database \"" + path.string() + "\" : not a file");
}

std::string floatText(double value) {
    char buffer[32];
    int n = std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return std::string(buffer, std::size_t(n));
}

}  // namespace

// ---- TSQLiteTable ----------------------------------------------------------------------------

std::size_t TSQLiteTable::FieldIndex(std::string_view name) const {
    if (rowCount_ == 0) throw Error("Field " + std::string(name) + " Not found. Empty dataset");
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (equalsIgnoreCase(names_[i], name)) return i;
    throw Error("Field not found in dataset: " + std::string(name));
}

void TSQLiteTable::failCell(std::size_t column) const {
    if (Eof()) throw Error("Table is at End of File");
    throw Error("Column " + std::to_string(column) + " is outside the result of " +
                std::to_string(names_.size()) + " columns");
}

void TSQLiteTable::pushCell(const Cell& c) {
    const std::size_t slot = cellCount_ & ((std::size_t(1) << kCellChunkBits) - 1);
    // A result read a row at a time reuses the chunk of its first row.
    if (slot == 0 && (cellCount_ >> kCellChunkBits) == cellChunks_.size())
        cellChunks_.push_back(
            std::make_unique_for_overwrite<Cell[]>(std::size_t(1) << kCellChunkBits));
    cellChunks_[cellCount_ >> kCellChunkBits][slot] = c;
    ++cellCount_;
}

const char* TSQLiteTable::keepBytes(const void* data, std::size_t size) {
    if (size > blockLeft_) {
        const std::size_t block = size > kByteBlock / 4 ? size : kByteBlock;
        byteBlocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
        char* start = byteBlocks_.back().get();
        if (block != kByteBlock) {
            // A large value gets a block of its own; the current block stays in use.
            std::memcpy(start, data, size);
            return start;
        }
        blockFree_ = start;
        blockLeft_ = block;
        if (byteBlocks_.size() == 1) firstBlockSize_ = block;
    }
    char* at = blockFree_;
    std::memcpy(at, data, size);
    blockFree_ += size;
    blockLeft_ -= size;
    return at;
}

std::string TSQLiteTable::FieldAsString(std::size_t column) const {
    const Cell& c = cell(column);
    switch (c.type) {
        case CellType::Null:
            return {};
        case CellType::Integer:
            return std::to_string(std::int64_t(c.value));
        case CellType::Float:
            return floatText(std::bit_cast<double>(c.value));
        case CellType::Bytes:
            return std::string(reinterpret_cast<const char*>(c.value), c.size);
    }
    return {};
}

std::int64_t TSQLiteTable::FieldAsInteger(std::size_t column) const {
    const Cell& c = cell(column);
    switch (c.type) {
        case CellType::Null:
            return 0;
        case CellType::Integer:
            return std::int64_t(c.value);
        case CellType::Float: {
            const double v = std::trunc(std::bit_cast<double>(c.value));
            // Values out of range saturate instead of being undefined.
            if (!(v < 9.2233720368547758e18)) return v > 0 ? INT64_MAX : 0;
            if (v <= -9.2233720368547758e18) return INT64_MIN;
            return std::int64_t(v);
        }
        case CellType::Bytes:
            break;
    }
    throw Error("Not an integer or numeric field");
}

// ---- TSQLiteDatabase -------------------------------------------------------------------------

TSQLiteDatabase::TSQLiteDatabase(const std::filesystem::path& path, const LogSink& log,
                                 OpenMode mode) {
    const std::string utf8 = path.string();
    int flags = mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY
                                           : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // Even a read-only connection makes a write-ahead log and its shared-memory file beside a
    // database in WAL mode. A file that is only to be read, with no journal or log beside it,
    // is complete in itself: it is opened as immutable, which leaves its folder as it was.
    // One that has a journal or log beside it is read from a private copy of all of them.
    std::string name = utf8;
    const bool copy = mode == OpenMode::ReadOnly && hasSideFiles(utf8);
    if (mode == OpenMode::ReadOnly && !copy) {
        name = immutableUri(path);
        flags |= SQLITE_OPEN_URI;
    }
    try {
        // A named pipe or a device in place of the file would hold the open until a writer
        // comes: only a regular file is opened.
        if (mode == OpenMode::ReadOnly) checkRegularFile(path);
        if (copy) {
            name = makePrivateCopy(path).string();
            // The copy is the program's own: SQLite may replay the log or roll the journal back
            // in it.
            flags = SQLITE_OPEN_READWRITE;
        }
        // A connection is only ever used by the thread that opened it, so SQLite's own
        // locking of it is left out.
        if (sqlite3_open_v2(name.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK) {
            if (db_ == nullptr)
                throw Error("Failed to open database \"" + utf8 + "\" : unknown error");
            throw Error("Failed to open database \"" + utf8 + "\" : " + sqlite3_errmsg(db_));
        }
        std::error_code ec;
        const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
        limitWork(ec ? 0 : std::uint64_t(bytes));
        execute("PRAGMA SYNCHRONOUS=NORMAL;");
        execute("PRAGMA temp_store = MEMORY;");
        // The program's own files (its working copies, a private copy) are read through a
        // mapping of the file instead of a system call and a copy per page. A file the user
        // owns is not mapped: were it cut short by someone else while mapped, reading it would
        // end the program. SQLite maps at most its own limit; a failure leaves the plain reads.
        if (!ec && (mode == OpenMode::CreateIfMissing || copy)) {
            const std::string pragma = "PRAGMA mmap_size=" + std::to_string(bytes);
            sqlite3_exec(db_, pragma.c_str(), nullptr, nullptr, nullptr);
        }
    } catch (const std::exception& e) {
        if (log) log("TSQLiteDatabase.Create, utf8FileName:" + utf8 + e.what());
    }
}

std::filesystem::path TSQLiteDatabase::makePrivateCopy(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    std::string pattern = (temp / "quillsms-db-XXXXXX").string();
    // mkdtemp makes the folder accessible to its owner only.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw Error("Cannot create a private folder in " + temp.string() + " to read " +
                    path.string());
    privateCopy_ = pattern;
    const std::filesystem::path copy = privateCopy_ / "copy.db";
    copyPrivately(path, copy);
    for (const char* suffix : kSideFileSuffixes) {
        std::filesystem::path side = path.string() + suffix;
        if (std::filesystem::exists(side, ec)) copyPrivately(side, copy.string() + suffix);
    }
    return copy;
}

std::unique_ptr<TSQLiteDatabase> TSQLiteDatabase::FromImage(std::string_view image) {
    std::unique_ptr<TSQLiteDatabase> db(new TSQLiteDatabase);
    if (sqlite3_open_v2(":memory:", &db->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        throw Error("Cannot open an in-memory database");
    auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(image.size() ? image.size() : 1));
    if (copy == nullptr) throw Error("Out of memory for a database image");
    std::memcpy(copy, image.data(), image.size());
    // An image of a database in WAL mode reads only once marked as one with a rollback
    // journal (file format bytes 18 and 19); its content is the same.
    if (image.size() >= 20 && copy[18] == 2 && copy[19] == 2) copy[18] = copy[19] = 1;
    db->limitWork(image.size());
    if (sqlite3_deserialize(
            db->db_, "main", copy, sqlite3_int64(image.size()), sqlite3_int64(image.size()),
            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) != SQLITE_OK)
        db->raise("Cannot read a database image", "");
    return db;
}

void TSQLiteDatabase::Close() noexcept {
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
    if (!privateCopy_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(privateCopy_, ec);
        privateCopy_.clear();
    }
}

void TSQLiteDatabase::raise(std::string_view message, std::string_view sql) const {
    if (db_ != nullptr && sqlite3_errcode(db_) != SQLITE_OK)
        throw Error(std::string(message) + " \"" + std::string(sql) +
                    "\" : " + sqlite3_errmsg(db_));
    throw Error(std::string(message));
}

void TSQLiteDatabase::limitWork(std::uint64_t databaseBytes) {
    const std::uint64_t perBytes = databaseBytes > (UINT64_MAX - kWorkBase) / kWorkPerByte
                                       ? UINT64_MAX - kWorkBase
                                       : databaseBytes * kWorkPerByte;
    workLimit_ = kWorkBase + perBytes;
    sqlite3_progress_handler(db_, kStepsPerReport, &TSQLiteDatabase::countWork, this);
}

int TSQLiteDatabase::countWork(void* self) noexcept {
    auto* db = static_cast<TSQLiteDatabase*>(self);
    db->workDone_ += kStepsPerReport;
    db->largestWork_ = std::max(db->largestWork_, db->workDone_);
    if (db->workDone_ <= db->workLimit_) return 0;
    db->workExceeded_ = true;
    return 1;  // SQLite ends the statement with SQLITE_INTERRUPT
}

void TSQLiteDatabase::failStep(std::string_view message, std::string_view sql) const {
    if (workExceeded_)
        throw Error(std::string(message) + " \"" + std::string(sql) +
                    "\" : the statement runs far longer than a database of this size needs (a "
                    "damaged or crafted database)");
    raise(message, sql);
}

std::string TSQLiteDatabase::TableType(std::string_view name) {
    sqlite3_stmt* raw = nullptr;
    constexpr std::string_view sql =
        "SELECT type FROM pragma_table_list WHERE schema='main' AND name=?1 COLLATE NOCASE";
    if (sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &raw, nullptr) != SQLITE_OK ||
        raw == nullptr)
        raise("Error executing SQL", sql);
    Statement st(raw);
    sqlite3_bind_text(raw, 1, name.data(), int(name.size()), SQLITE_TRANSIENT);
    workDone_ = 0;
    workExceeded_ = false;
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) failStep("Could not retrieve data", sql);
    const unsigned char* type = sqlite3_column_text(raw, 0);
    return type ? reinterpret_cast<const char*>(type) : "";
}

void TSQLiteDatabase::execute(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &raw, nullptr) != SQLITE_OK ||
        raw == nullptr)
        raise("Error executing SQL statement", sql);
    Statement st(raw);
    workDone_ = 0;
    workExceeded_ = false;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) failStep("Error executing SQL statement", sql);
}

TSQLiteTable TSQLiteDatabase::GetTable(std::string_view sql) {
    TSQLiteTable table;
    readRows(sql, table, nullptr);
    return table;
}

void TSQLiteDatabase::ForEachRow(std::string_view sql,
                                 const std::function<void(TSQLiteTable& row)>& each) {
    TSQLiteTable table;
    readRows(sql, table, &each);
}

void TSQLiteTable::clearRows() noexcept {
    cellCount_ = 0;
    rowCount_ = 0;
    row_ = 0;
    // The first ordinary block is kept for the next row; blocks of large values go.
    while (!byteBlocks_.empty() && byteBlocks_.size() > 1)
        byteBlocks_.pop_back();
    if (byteBlocks_.empty()) {
        blockFree_ = nullptr;
        blockLeft_ = 0;
    } else {
        blockFree_ = byteBlocks_.front().get();
        blockLeft_ = firstBlockSize_;
    }
}

void TSQLiteDatabase::readRows(std::string_view sql, TSQLiteTable& table,
                               const std::function<void(TSQLiteTable&)>* each) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &raw, nullptr) != SQLITE_OK)
        raise("Error executing SQL", sql);
    if (raw == nullptr) raise("Could not prepare SQL statement", sql);
    Statement st(raw);
    sqlite3_stmt* s = st.get();

    workDone_ = 0;
    workExceeded_ = false;
    const int columns = sqlite3_column_count(s);
    std::vector<bool> declared(static_cast<std::size_t>(columns), false);
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(s, i);
        table.names_.push_back(upperCase(name ? name : ""));
        const char* type = sqlite3_column_decltype(s, i);
        if (type != nullptr && *type == '\0') type = nullptr;
        declared[std::size_t(i)] = type != nullptr;
        table.kinds_.push_back(type ? kindFromDeclaredType(type) : ColumnKind::Null);
    }

    using Cell = TSQLiteTable::Cell;
    using CellType = TSQLiteTable::CellType;
    bool firstRow = true;
    for (;;) {
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) break;
        if (rc == SQLITE_BUSY) throw Error("Could not prepare SQL statement");
        if (rc != SQLITE_ROW) failStep("Could not retrieve data", sql);

        if (firstRow)
            for (int i = 0; i < columns; ++i)
                if (!declared[std::size_t(i)])
                    table.kinds_[std::size_t(i)] = kindFromStorageClass(sqlite3_column_type(s, i));

        for (int i = 0; i < columns; ++i) {
            const int storage = sqlite3_column_type(s, i);
            if (storage == SQLITE_NULL) {
                table.pushCell(Cell{0, 0, CellType::Null});
                continue;
            }
            // Each cell keeps its own value, whatever its column's kind: a text in a column
            // declared INTEGER, or after numbers in a column without a type, stays that text.
            switch (storage) {
                case SQLITE_INTEGER:
                    table.pushCell(
                        Cell{std::uint64_t(sqlite3_column_int64(s, i)), 0, CellType::Integer});
                    break;
                case SQLITE_FLOAT:
                    table.pushCell(Cell{std::bit_cast<std::uint64_t>(sqlite3_column_double(s, i)),
                                        0, CellType::Float});
                    break;
                default: {
                    const void* data = storage == SQLITE_BLOB ? sqlite3_column_blob(s, i)
                                                              : sqlite3_column_text(s, i);
                    const int size = sqlite3_column_bytes(s, i);
                    // A row handed out on its own lives no longer than SQLite keeps its values
                    // (until the next step), so it points at them instead of copying them.
                    const char* kept = size <= 0 ? ""
                                       : each    ? static_cast<const char*>(data)
                                                 : table.keepBytes(data, std::size_t(size));
                    table.pushCell(Cell{reinterpret_cast<std::uint64_t>(kept), std::uint32_t(size),
                                        CellType::Bytes});
                    break;
                }
            }
        }
        ++table.rowCount_;
        firstRow = false;
        if (each) {
            (*each)(table);
            table.clearRows();
        }
    }
}

}  // namespace quill
