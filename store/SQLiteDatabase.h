#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/LogSink.h"

namespace quill {

// How a database file is opened.
enum class OpenMode {
    // Read and write; a missing file is created as an empty database. The program's own
    // working copies are opened this way.
    CreateIfMissing,
    // Read only; a missing file is an error and nothing is ever created or changed, nor does
    // anything appear beside the file. Used for databases the program does not own, such as
    // those a user names on the command line. A database with a write-ahead log or a rollback
    // journal beside it is copied with them into a private folder and read there, so that the
    // rows still in the log count and a read-only folder or medium works.
    ReadOnly,
};

// The kind of a result column: from its declared type by SQLite's rules of type affinity, or
// from its first-row cell when it has none. Cells keep their own values whatever the kind.
enum class ColumnKind : std::uint8_t { Integer, Float, Text, Blob, Null };

// A query result held in memory in one piece. Cells are fixed-size records; the bytes of text
// and blob cells lie one after another in a single buffer, so a result costs a handful of
// allocations whatever its size. Rows are stepped through with First / Next / Eof and cells are
// read from the current row.
class TSQLiteTable {
public:
    TSQLiteTable(const TSQLiteTable&) = delete;
    TSQLiteTable& operator=(const TSQLiteTable&) = delete;
    TSQLiteTable(TSQLiteTable&&) noexcept = default;
    TSQLiteTable& operator=(TSQLiteTable&&) noexcept = default;

    [[nodiscard]] std::size_t Count() const noexcept { return rowCount_; }
    [[nodiscard]] std::size_t ColumnCount() const noexcept { return names_.size(); }
    // Column names as held: upper case.
    [[nodiscard]] const std::string& ColumnName(std::size_t i) const { return names_.at(i); }
    [[nodiscard]] ColumnKind Kind(std::size_t i) const { return kinds_.at(i); }

    void First() noexcept { row_ = 0; }
    [[nodiscard]] bool Eof() const noexcept { return row_ >= rowCount_; }
    void Next() noexcept { ++row_; }

    // The column of that name, letter case ignored. Throws quill::Error.
    [[nodiscard]] std::size_t FieldIndex(std::string_view name) const;

    // The cell as text, whatever its column's kind: empty when NULL, decimal text of a number,
    // the stored bytes of a text or blob. Throws quill::Error at the end of the rows.
    [[nodiscard]] std::string FieldAsString(std::size_t column) const;
    // The cell as a 64-bit integer: 0 when NULL, the integer part of a float. Throws quill::Error
    // for text and blob cells and at the end of the rows.
    [[nodiscard]] std::int64_t FieldAsInteger(std::size_t column) const;
    // True when the cell holds no value.
    [[nodiscard]] bool FieldIsNull(std::size_t column) const {
        return cell(column).type == CellType::Null;
    }
    // True when the cell holds text or blob bytes, which FieldAsView returns without a copy.
    [[nodiscard]] bool FieldHasBytes(std::size_t column) const {
        return cell(column).type == CellType::Bytes;
    }
    // The bytes of a text or blob cell without copying them (empty for any other cell); valid
    // as long as the table lives.
    [[nodiscard]] std::string_view FieldAsView(std::size_t column) const {
        const Cell& c = cell(column);
        // An empty view that still points somewhere, so that copying it is always defined.
        if (c.type != CellType::Bytes) return std::string_view("", 0);
        return {reinterpret_cast<const char*>(c.value), c.size};
    }

private:
    friend class TSQLiteDatabase;
    TSQLiteTable() = default;

    enum class CellType : std::uint8_t { Null, Integer, Float, Bytes };
    struct Cell {
        std::uint64_t value;  // integer, float bits, or the address of the bytes
        std::uint32_t size;   // length of a text or blob
        CellType type;
    };

    [[nodiscard]] const Cell& cell(std::size_t column) const {
        if (Eof() || column >= names_.size()) [[unlikely]]
            failCell(column);
        const std::size_t i = row_ * names_.size() + column;
        return cellChunks_[i >> kCellChunkBits][i & ((std::size_t(1) << kCellChunkBits) - 1)];
    }
    [[noreturn]] void failCell(std::size_t column) const;
    // Forgets the rows, keeping the storage for the next.
    void clearRows() noexcept;
    void pushCell(const Cell& cell);
    // Copies bytes into the result's own storage and returns where they now are.
    const char* keepBytes(const void* data, std::size_t size);

    // Cells and bytes are kept in chunks that never move, so that growing the result copies
    // nothing and a pointer to a text stays valid as long as the result lives.
    static constexpr std::size_t kCellChunkBits = 16;
    static constexpr std::size_t kByteBlock = std::size_t(4) << 20;

    std::vector<std::string> names_;
    std::vector<ColumnKind> kinds_;
    std::vector<std::unique_ptr<Cell[]>> cellChunks_;
    std::size_t cellCount_ = 0;
    std::vector<std::unique_ptr<char[]>> byteBlocks_;
    char* blockFree_ = nullptr;
    std::size_t blockLeft_ = 0;
    std::size_t firstBlockSize_ = 0;
    std::size_t rowCount_ = 0;
    std::size_t row_ = 0;
};

// A connection to one database file over the SQLite C API. Errors of the open are logged, not
// raised: the connection exists all the same and its first query fails.
class TSQLiteDatabase {
public:
    TSQLiteDatabase(const std::filesystem::path& path, const LogSink& log,
                    OpenMode mode = OpenMode::CreateIfMissing);
    TSQLiteDatabase(const TSQLiteDatabase&) = delete;
    TSQLiteDatabase& operator=(const TSQLiteDatabase&) = delete;
    ~TSQLiteDatabase() { Close(); }

    // A read-only database over a copy of a database file's bytes held in memory (a file
    // decrypted in memory, which so never reaches the disk). Throws quill::Error.
    static std::unique_ptr<TSQLiteDatabase> FromImage(std::string_view image);

    // Runs a statement and keeps every row of its result. Throws quill::Error, also when the
    // statement does far more work than the database's size can explain (see kWorkPerByte).
    [[nodiscard]] TSQLiteTable GetTable(std::string_view sql);
    // Runs a statement and hands each row of its result to `each` as the only row of a table,
    // which is valid during that call only (its texts are SQLite's own, not copies): a result of
    // any size costs the memory of one row.
    // Throws quill::Error, also what `each` throws.
    void ForEachRow(std::string_view sql, const std::function<void(TSQLiteTable& row)>& each);

    // What the schema says a name of the main database is: "table", "view", "virtual" or
    // "shadow"; empty when there is no such name. Only a "table" holds its rows itself: a view
    // or a virtual table runs code of the database's author on every read.
    [[nodiscard]] std::string TableType(std::string_view name);

    // Every statement runs under a bound on its work, counted in SQLite's virtual machine
    // steps: a base for small files plus so many per byte of the database. Reading a real
    // database takes a small fraction of it (its largest statement about 0.15 steps a byte); a
    // crafted one (an endless recursive view, a quadratic join) is stopped instead of running until
    // the program is killed.
    static constexpr std::uint64_t kWorkBase = 50'000'000;
    static constexpr std::uint64_t kWorkPerByte = 100;
    // The bound of this connection, and the most work one of its statements has taken so far
    // (to a few thousand steps), for measuring how far real reading stays below it.
    [[nodiscard]] std::uint64_t WorkLimit() const noexcept { return workLimit_; }
    [[nodiscard]] std::uint64_t LargestWork() const noexcept { return largestWork_; }

    void Close() noexcept;

private:
    // Copies the database and its log or journal into a private folder; returns the copy.
    std::filesystem::path makePrivateCopy(const std::filesystem::path& path);

    TSQLiteDatabase() = default;
    void execute(std::string_view sql);
    void readRows(std::string_view sql, TSQLiteTable& table,
                  const std::function<void(TSQLiteTable&)>* each);
    [[noreturn]] void raise(std::string_view message, std::string_view sql) const;

    // Sets the bound on the work of each statement from the size of the database's bytes and
    // has SQLite report its steps.
    void limitWork(std::uint64_t databaseBytes);
    static int countWork(void* self) noexcept;
    // A step failed: says so, naming a statement stopped by the work bound as such.
    [[noreturn]] void failStep(std::string_view message, std::string_view sql) const;

    sqlite3* db_ = nullptr;
    std::uint64_t workLimit_ = kWorkBase;
    std::uint64_t workDone_ = 0;
    std::uint64_t largestWork_ = 0;
    bool workExceeded_ = false;
    // The private folder of a copied database, removed on Close.
    std::filesystem::path privateCopy_;
};

}  // namespace quill
