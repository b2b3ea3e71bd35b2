/*
 * Checks the SQLite wrapper: how TSQLiteDatabase opens a file and reports failures, and how
 * TSQLiteTable gives column kinds, converts cells and looks up fields. Each test writes a database
 * in a fresh temporary folder with test::execSql or a raw sqlite3 connection. It then opens the
 * file through TSQLiteDatabase, with a Log collecting every line the wrapper reports, runs
 * GetTable and walks the rows with First, Next and Eof. Thrown failures are compared as the what()
 * text of Error, caught by errorOf. The read-only tests also check that opening leaves the folder
 * byte for byte as it was, even with a WAL log or rollback journal beside the database.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/Error.h"
#include "store/SQLiteDatabase.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// The sink captures this, so a Log must outlive every database given its sink.
struct Log {
    std::vector<std::string> lines;
    LogSink sink() {
        return [this](const std::string& text) { lines.push_back(text); };
    }
};

// Returns "(no error)" when nothing is thrown, so a missing throw shows in the failure message;
// exceptions of other types pass through and fail the test.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

class SQLiteDatabaseTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string path = dir / "t.db";
    Log log;
};

// A declared type decides the kind by SQLite affinity: BOOLEAN and NUMERIC read as Float, BIGINT
// as Integer. The untyped column none and the expression sum take the kind of their first row's
// value, 4.25 and 2.
TEST_F(SQLiteDatabaseTest, ColumnKindsComeFromTheDeclaredTypeOrTheFirstRow) {
    test::execSql(path,
                  "CREATE TABLE t (i INTEGER, b BOOLEAN, r REAL, n NUMERIC, bl BLOB, tx TEXT,"
                  " big BIGINT, none);"
                  "INSERT INTO t VALUES (-7, 1, 2.5, 3, x'00ff41', 'Zoë', 12, 4.25);"
                  "INSERT INTO t VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'x');");
    TSQLiteDatabase db(path, log.sink());
    TSQLiteTable t = db.GetTable("SELECT i, b, r, n, bl, tx, big, none, 1 + 1 AS sum FROM t");
    ASSERT_EQ(t.Count(), 2u);
    // The alias sum comes back as SUM.
    EXPECT_EQ(t.ColumnName(8), "SUM");

    // BOOLEAN has numeric affinity, BIGINT integer affinity.
    const std::vector<ColumnKind> kinds{
        ColumnKind::Integer, ColumnKind::Float, ColumnKind::Float,
        ColumnKind::Float,   ColumnKind::Blob,  ColumnKind::Text,
        ColumnKind::Integer, ColumnKind::Float, ColumnKind::Integer};
    for (std::size_t i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(t.Kind(i), kinds[i]) << i;

    t.First();
    // Blob bytes come back unchanged, leading zero byte included, which is why that expected
    // string is built with an explicit length of 3.
    const std::vector<std::string> texts{"-7",
                                         "1",
                                         "2.5",
                                         "3",
                                         std::string("\0\xff"
                                                     "A",
                                                     3),
                                         "Zoë",
                                         "12",
                                         "4.25",
                                         "2"};
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(t.FieldAsString(i), texts[i]) << i;
    EXPECT_EQ(t.FieldAsInteger(0), -7);
    EXPECT_EQ(t.FieldAsInteger(2), 2);  // a float reads as its integer part
    EXPECT_EQ(t.FieldAsView(5), "Zoë");
    // Text and blob cells refuse an integer read instead of parsing their contents.
    EXPECT_EQ(errorOf([&] { (void)t.FieldAsInteger(5); }), "Not an integer or numeric field");
    EXPECT_EQ(errorOf([&] { (void)t.FieldAsInteger(4); }), "Not an integer or numeric field");
    EXPECT_EQ(t.FieldAsInteger(6), 12);

    t.Next();  // NULL cells are empty whatever the column's kind
    // Columns 0 to 6 are NULL in the second row; column 7 holds 'x'.
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_TRUE(t.FieldIsNull(i)) << i;
        EXPECT_EQ(t.FieldAsString(i), "") << i;
        EXPECT_EQ(t.FieldAsInteger(i), 0) << i;
    }
    EXPECT_EQ(t.FieldAsString(7), "x");  // its own text, though the first row was a float
    t.Next();
    // Next past the last row sets Eof, and any field read after that throws.
    EXPECT_TRUE(t.Eof());
    EXPECT_EQ(errorOf([&] { (void)t.FieldAsString(0); }), "Table is at End of File");
}

// Every cell reads as its own value, whatever its column's declared type or first row says.
TEST_F(SQLiteDatabaseTest, ACellReadsAsItsOwnValueWhateverItsColumnSays) {
    // Each row puts values of another type than the declared one in some columns: text in INTEGER
    // and INT columns, integers in BLOB and VARCHAR columns, text in a DOUBLE column.
    test::execSql(path,
                  "CREATE TABLE t (i INTEGER, n INT, b BLOB, u, v VARCHAR(10), f DOUBLE PRECISION);"
                  "INSERT INTO t VALUES (1, 2, 3, 4, 5, 6.5);"
                  "INSERT INTO t VALUES ('hello', 'Zoë', 'blob text', 'after a number', 'x',"
                  " 'not a float');"
                  "INSERT INTO t VALUES (9007199254740993, -1, 1700000000, 2.5, 'y', 7);");
    TSQLiteDatabase db(path, log.sink());
    TSQLiteTable t = db.GetTable("SELECT i, n, b, u, v, f FROM t");
    EXPECT_EQ(t.Kind(1), ColumnKind::Integer);  // "INT" is an integer by affinity
    EXPECT_EQ(t.Kind(4), ColumnKind::Text);
    EXPECT_EQ(t.Kind(5), ColumnKind::Float);
    const std::vector<std::vector<std::string>> rows{
        {"1", "2", "3", "4", "5", "6.5"},
        {"hello", "Zoë", "blob text", "after a number", "x", "not a float"},
        {"9007199254740993", "-1", "1700000000", "2.5", "y", "7"}};
    std::size_t r = 0;
    // One loop over every row, expecting each cell's own value as text whatever its column's kind.
    for (t.First(); !t.Eof(); t.Next(), ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            EXPECT_EQ(t.FieldAsString(c), rows[r][c]) << r << "," << c;
    // Integers in columns declared INT or BLOB read as integers.
    t.First();
    // Moves on to the third row.
    t.Next();
    t.Next();
    EXPECT_EQ(t.FieldAsInteger(0), 9007199254740993);
    EXPECT_EQ(t.FieldAsInteger(1), -1);
    EXPECT_EQ(t.FieldAsInteger(2), 1700000000);
}

TEST_F(SQLiteDatabaseTest, FieldLookupIgnoresCaseAndNamesWhatIsMissing) {
    test::execSql(path, "CREATE TABLE t (Address TEXT); INSERT INTO t VALUES ('a');");
    TSQLiteDatabase db(path, log.sink());
    TSQLiteTable t = db.GetTable("SELECT Address FROM t");
    EXPECT_EQ(t.FieldIndex("aDDRESS"), 0u);
    EXPECT_EQ(errorOf([&] { (void)t.FieldIndex("date"); }), "Field not found in dataset: date");
    // With no rows, even a column the query selects is reported as not found, with its own message
    // for an empty dataset.
    TSQLiteTable empty = db.GetTable("SELECT Address FROM t WHERE 0");
    EXPECT_EQ(empty.Count(), 0u);
    EXPECT_TRUE(empty.Eof());
    EXPECT_EQ(errorOf([&] { (void)empty.FieldIndex("Address"); }),
              "Field Address Not found. Empty dataset");
}

TEST_F(SQLiteDatabaseTest, QueryErrorsCarryTheStatementAndSQLitesMessage) {
    test::execSql(path, "CREATE TABLE t (a INTEGER);");
    TSQLiteDatabase db(path, log.sink());
    // An unknown table fails while preparing; an empty statement yields no statement at all; abs
    // of the smallest 64-bit integer fails only when the row is stepped. The messages for the
    // first and last carry the SQL and SQLite's text, the one for the empty statement neither.
    struct Case {
        std::string sql, message;
    } cases[] = {
        {"SELECT * FROM nowhere",
         "Error executing SQL \"SELECT * FROM nowhere\" : no such table: nowhere"},
        {"", "Could not prepare SQL statement"},
        {"SELECT abs(-9223372036854775807 - 1)",
         "Could not retrieve data \"SELECT abs(-9223372036854775807 - 1)\" : integer overflow"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf([&] { (void)db.GetTable(c.sql); }), c.message);

    // A step that finds the database locked by another connection: the message stands alone.
    sqlite3* writer = nullptr;
    // A second raw connection takes an exclusive lock, so the wrapper's query meets a locked
    // database.
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(errorOf([&] { (void)db.GetTable("SELECT a FROM t"); }),
              "Could not prepare SQL statement");
    sqlite3_close(writer);
    // None of these failures is written to the log; they reach the caller only as exceptions.
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(SQLiteDatabaseTest, AMissingFileIsCreatedUnlessOpenedReadOnly) {
    {
        // Opened in the default mode, the missing file is created, and only the query fails,
        // because the table does not exist.
        TSQLiteDatabase db(path, log.sink());
        EXPECT_EQ(errorOf([&] { (void)db.GetTable("SELECT a FROM t"); }),
                  "Error executing SQL \"SELECT a FROM t\" : no such table: t");
    }
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(log.lines.empty());

    const std::string missing = dir / "missing.db";
    // Read-only: nothing is created, the failure goes to the log, and the constructor does not
    // throw.
    TSQLiteDatabase db(missing, log.sink(), OpenMode::ReadOnly);
    EXPECT_FALSE(fs::exists(missing));
    ASSERT_EQ(log.lines.size(), 1u);
    // The logged line joins the operation, the file name and SQLite's message with no separator
    // after the file name.
    EXPECT_EQ(log.lines[0], "TSQLiteDatabase.Create, utf8FileName:" + missing +
                                "Failed to open database \"" + missing +
                                "\" : unable to open database file");
    // The connection is returned all the same; its first query fails.
    EXPECT_NE(errorOf([&] { (void)db.GetTable("SELECT 1"); }).find("Error executing SQL"),
              std::string::npos);
}

TEST_F(SQLiteDatabaseTest, ReadOnlyLeavesTheFolderOfADatabaseInWalModeAsItWas) {
    // A name with the characters a database URI treats specially.
    const std::string wal = dir / "50% off?#1.db";
    // Put in WAL mode and closed again, which leaves no -wal file beside the database.
    test::execSql(wal,
                  "PRAGMA journal_mode=WAL; CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1);");
    ASSERT_FALSE(fs::exists(wal + "-wal"));
    {
        // A read-only open may create no -wal or -shm file; the folder listing afterwards holds
        // only the database.
        TSQLiteDatabase db(wal, log.sink(), OpenMode::ReadOnly);
        EXPECT_EQ(db.GetTable("SELECT a FROM t").Count(), 1u);
    }
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"50% off?#1.db"});

    // While a writer holds rows in the log, they are read from there.
    sqlite3* writer = nullptr;
    // With automatic checkpoints off, the new row stays in the -wal file while this writer is
    // open.
    ASSERT_EQ(sqlite3_open(wal.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           "PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (2);"
                           "SELECT * FROM t;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(fs::exists(wal + "-wal"));
    {
        // The read-only connection sees both rows, the second one only through the log.
        TSQLiteDatabase db(wal, log.sink(), OpenMode::ReadOnly);
        EXPECT_EQ(db.GetTable("SELECT a FROM t").Count(), 2u);
    }
    sqlite3_close(writer);
    EXPECT_TRUE(log.lines.empty());
}

// The files of a folder with a hash of each one's bytes.
std::map<std::string, std::size_t> folderContent(const fs::path& folder) {
    // Each file name maps to std::hash of its bytes, so comparing two calls shows whether any file
    // was added, removed or changed.
    std::map<std::string, std::size_t> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] =
            std::hash<std::string>{}({std::istreambuf_iterator<char>(in), {}});
    }
    return files;
}

// A database left with a write-ahead log or a rollback journal beside it, as a program that
// stopped in the middle leaves it: the files are copied while the writer still holds them.
TEST_F(SQLiteDatabaseTest, ADatabaseWithALogOrJournalBesideItIsReadFromAPrivateCopy) {
    struct Case {
        const char* journalMode;
        const char* sideFile;
    };
    // One pass in WAL mode with a -wal log, one in rollback mode with a -journal file.
    for (const Case& c : {Case{"WAL", "-wal"}, Case{"DELETE", "-journal"}}) {
        SCOPED_TRACE(c.journalMode);
        // live holds the writer's own files; user receives the copies and is emptied at the start
        // of each pass.
        const fs::path live = dir / (std::string("live-") + c.journalMode), user = dir / "user";
        fs::create_directories(live);
        fs::remove_all(user);
        fs::create_directories(user);
        const std::string db = live / "sms.db";
        test::execSql(db, std::string("PRAGMA journal_mode=") + c.journalMode +
                              "; CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('kept');");
        sqlite3* writer = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
        // WAL: two more committed rows stay in the log. Journal: a transaction that does not
        // fit the cache writes into the file, its journal holding the pages as they were.
        ASSERT_EQ(sqlite3_exec(writer,
                               "PRAGMA wal_autocheckpoint=0; PRAGMA cache_size=1;"
                               "INSERT INTO t VALUES ('logged'); INSERT INTO t VALUES ('logged');"
                               "BEGIN; INSERT INTO t SELECT hex(randomblob(3000)) FROM"
                               " (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n"
                               " WHERE i<200) SELECT i FROM n);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // The copies are taken while the writer still has its transaction open, so the copied side
        // file holds what that moment left on disk.
        fs::copy_file(db, user / "sms.db");
        fs::copy_file(db + c.sideFile, user / (std::string("sms.db") + c.sideFile));
        // Closing the writer changes only the live folder; the copies stay as they were taken.
        sqlite3_close(writer);
        // A snapshot of the copied folder before opening it, to compare with the folder
        // afterwards.
        const auto before = folderContent(user);

        {
            // 3 rows: 'kept' and the two committed 'logged' rows; the 200 rows of the open
            // transaction do not count.
            TSQLiteDatabase copy(user / "sms.db", log.sink(), OpenMode::ReadOnly);
            // The committed rows, those in the log included; the unfinished transaction is
            // left out (the journal rolls it back).
            EXPECT_EQ(copy.GetTable("SELECT a FROM t").Count(), 3u);
        }
        EXPECT_TRUE(log.lines.empty()) << log.lines.front();
        EXPECT_EQ(folderContent(user), before);  // nothing appeared beside it, nothing changed
    }
}

TEST_F(SQLiteDatabaseTest, AFileThatIsNotADatabaseFailsWithoutHarm) {
    // A file of 4096 'x' bytes that SQLite rejects as not a database.
    std::ofstream(path) << std::string(4096, 'x');
    TSQLiteDatabase db(path, log.sink(), OpenMode::ReadOnly);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "TSQLiteDatabase.Create, utf8FileName:" + path +
                                "Error executing SQL statement \"PRAGMA SYNCHRONOUS=NORMAL;\" :"
                                " file is not a database");
    EXPECT_EQ(errorOf([&] { (void)db.GetTable("SELECT 1 FROM message"); }),
              "Error executing SQL \"SELECT 1 FROM message\" : file is not a database");
}

}  // namespace
}  // namespace quill
