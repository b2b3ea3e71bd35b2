// quillsms-cli on hostile and unlucky input: files that would be written over their own input,
// damaged and foreign archives, passwords counted in characters, messages a user can act on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/RunCli.h"
#include "tests/support/BackupBuilder.h"
#include "tests/support/BplistBuilder.h"
#include "tests/support/Files.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using test::runCli;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The labels of the error log, which the command line never shows.
void expectNoLogLabels(const std::string& err) {
    for (const char* label : {"TSQLiteDatabase.Create", "utf8FileName", "GenerateABLists:",
                              "GenerateSMSIndexPanel:", "FileManage:", "UnZip:", "DebugPos"})
        EXPECT_FALSE(contains(err, label)) << label << " in: " << err;
}

// A ZIP of the given entries: not encrypted when password is empty, AES when aes is set.
void writeZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries,
              const std::string& password = {}, bool aes = false) {
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(za, nullptr);
    for (const auto& [name, data] : entries) {
        zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
        const zip_int64_t i = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(i, 0);
        if (!password.empty())
            zip_file_set_encryption(za, zip_uint64_t(i), aes ? ZIP_EM_AES_256 : ZIP_EM_TRAD_PKWARE,
                                    password.c_str());
    }
    ASSERT_EQ(zip_close(za), 0);
}

// Flips bytes in the middle of the compressed data of the archive's second entry (or first).
void damageSecondEntry(const fs::path& path, bool first = false) {
    std::string zip = test::readFile(path.string());
    const std::size_t second = zip.find("PK\x03\x04", first ? 0 : 4);
    ASSERT_NE(second, std::string::npos);
    const std::size_t compressed =
        std::uint8_t(zip[second + 18]) | std::size_t(std::uint8_t(zip[second + 19])) << 8;
    const std::size_t nameLength = std::uint8_t(zip[second + 26]);
    const std::size_t middle = second + 30 + nameLength + compressed / 2;
    for (std::size_t i = middle; i < middle + 8; ++i)
        zip[i] = char(zip[i] ^ 0x55);
    test::writeFile(path.string(), {zip.begin(), zip.end()});
}

class CliBadInputTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string sms = dir / "sms.db", book = dir / "ab.db", out = dir / "out";
    std::string messages, contacts;

    void SetUp() override {
        test::writeSampleMessageDatabase(sms);
        test::writeSampleAddressBook(book);
        for (int i = 0; i < 4000; ++i)
            messages += std::to_string(i * 7919 % 1000), contacts += std::to_string(i * 31 % 997);
    }
};

TEST_F(CliBadInputTest, NoFileIsWrittenOverTheFileItIsMadeFrom) {
    const std::string before = test::readFile(sms);
    for (const std::string& target : {sms, (dir.path() / "." / "sms.db").string()}) {
        auto r = runCli({"archive", sms, book, target});
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_TRUE(contains(r.err, "is the input file " + sms)) << r.err;
    }
    EXPECT_EQ(test::readFile(sms), before);

    fs::create_directory(out);
    const std::string archive = (fs::path(out) / "sdbz.orb").string();
    ASSERT_EQ(runCli({"archive", sms, book, archive}).exitCode, 0);
    const std::string written = test::readFile(archive);
    auto r = runCli({"open", archive, out});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "is the archive " + archive)) << r.err;
    EXPECT_EQ(test::readFile(archive), written);
}

// Damage is exit 1 and names the entry, also when the entries are not encrypted or the
// password is right; only a password that opens nothing is exit 3. AES is unsupported.
TEST_F(CliBadInputTest, DamageAndForeignArchivesAreToldApartFromAWrongPassword) {
    const fs::path archive = dir.path() / "a.orbx";
    const std::vector<std::pair<std::string, std::string>> entries{{"/sdbz.orb", messages},
                                                                   {"/sabz.orb", contacts}};
    struct Case {
        const char* what;
        std::string writtenWith;  // empty: not encrypted
        bool aes, damage;
        std::vector<std::string> passwordArgs;
        int exitCode;
        std::string message;
    } cases[] = {
        {"plain, damaged", "", false, true, {}, 1, "The archive is damaged: /sabz.orb"},
        {"encrypted, damaged",
         "pw",
         false,
         true,
         {"--password", "pw"},
         1,
         "The archive is damaged: /sabz.orb"},
        {"encrypted, damaged, wrong password",
         "pw",
         false,
         true,
         {"--password", "nope"},
         3,
         "wrong password"},
        {"encrypted, both entries damaged",
         "pw",
         false,
         true,
         {"--password", "pw"},
         1,
         "The archive is damaged: /sdbz.orb ("},
        {"no password given", "pw", false, false, {}, 3, "needs a password"},
        {"AES", "pw", true, false, {"--password", "pw"}, 1, "unsupported encryption (AES)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeZip(archive, entries, c.writtenWith, c.aes);
        if (c.damage) damageSecondEntry(archive);
        if (std::string(c.what).starts_with("encrypted, both")) damageSecondEntry(archive, true);
        fs::remove_all(out);
        std::vector<std::string> args{"open", archive.string(), out};
        args.insert(args.end(), c.passwordArgs.begin(), c.passwordArgs.end());
        auto r = runCli(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        expectNoLogLabels(r.err);
        EXPECT_FALSE(fs::exists(fs::path(out) / "sdbz.orb"));
    }
}

TEST_F(CliBadInputTest, APasswordIsCountedInCharacters) {
    const std::string emoji =
        "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82"
        "\xF0\x9F\x98\x83\xF0\x9F\x98\x84\xF0\x9F\x98\x85";  // 6 of 24 bytes
    const std::string archive = dir / "e.orbx";
    auto written = runCli({"archive", sms, book, archive, "--password", emoji});
    EXPECT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(runCli({"open", archive, out, "--password", emoji}).exitCode, 0);
    const std::string twentyOne(21, 'a');
    EXPECT_EQ(runCli({"archive", sms, book, archive, "--password", twentyOne}).exitCode, 2);
    std::string twentyAccents;
    for (int i = 0; i < 20; ++i)
        twentyAccents += "\xC3\xA9";  // é: 20 characters, 40 bytes
    EXPECT_EQ(runCli({"archive", sms, book, archive, "--password", twentyAccents}).exitCode, 0);
}

// Every message says what happened in the user's words, one line each.
TEST_F(CliBadInputTest, MessagesSayWhatHappenedWithoutTheLogsLabels) {
    const std::string notADatabase = dir / "notes.txt";
    test::writeFile(notADatabase, std::vector<std::uint8_t>(5000, 'x'));
    auto notDb = runCli({"list", notADatabase, book});
    EXPECT_EQ(notDb.exitCode, 1);
    EXPECT_TRUE(contains(notDb.err,
                         "Cannot open the database " + notADatabase + ": file is not a database"))
        << notDb.err;
    auto badBook = runCli({"list", sms, notADatabase});
    EXPECT_EQ(badBook.exitCode, 0);
    EXPECT_TRUE(contains(badBook.err, "conversations are named by their numbers")) << badBook.err;
    for (const auto* r : {&notDb, &badBook})
        expectNoLogLabels(r->err);

    // A plain ZIP without the two entries, and one with two entries of the same name.
    const fs::path zip = dir.path() / "other.zip";
    writeZip(zip, {{"readme.txt", "hello"}});
    auto foreign = runCli({"open", zip.string(), out});
    EXPECT_EQ(foreign.exitCode, 1);
    EXPECT_TRUE(contains(foreign.err, "is not a message archive")) << foreign.err;
    writeZip(zip, {{"/sdbz.orb", "a"}, {"/sabz.orb", "b"}});
    std::string bytes = test::readFile(zip.string());
    for (std::size_t at = 0; (at = bytes.find("/sabz.orb", at)) != std::string::npos; ++at)
        bytes[at + 2] = 'd';  // both entries are now "/sdbz.orb"
    test::writeFile(zip.string(), {bytes.begin(), bytes.end()});
    auto twice = runCli({"open", zip.string(), out});
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_TRUE(contains(twice.err, "two entries have the same name")) << twice.err;
    EXPECT_FALSE(contains(twice.err, "File already exists")) << twice.err;

    // A database that was found but could not be written is not "not found".
    const fs::path backup = dir.path() / "backup";
    fs::create_directories(backup);
    test::writeFile((backup / "a.mdbackup").string(),
                    test::buildBackupRecord("Library/SMS/sms.db", "database bytes").bytes);
    test::writeFile((backup / "broken.mdbackup").string(), {'b', 'p', 'l'});
    fs::create_directories(fs::path(out) / "sdb.orb");  // a folder where the file should go
    auto extract = runCli({"extract", backup.string(), out});
    EXPECT_EQ(extract.exitCode, 1);
    EXPECT_TRUE(contains(extract.err,
                         "Found the message database in a.mdbackup but could not "
                         "write it"))
        << extract.err;
    EXPECT_TRUE(contains(extract.err, "(broken.mdbackup)")) << extract.err;
    expectNoLogLabels(extract.err);

    // One message is "1 message".
    const std::string one = dir / "one.db";
    test::createMessageDatabase(one, {{"555", 0, "hi", 2}});
    const std::string text = dir / "one.txt";
    auto single = runCli({"text", one, book, text});
    EXPECT_EQ(single.out, text + ": 1 conversation, 1 message\n");
}

// A name cannot forge fields or lines of the list; options end at "--", and help is asked for
// by the first argument only.
TEST_F(CliBadInputTest, ListEscapesNamesAndArgumentsAreTakenAsWritten) {
    const std::string forged = dir / "forged.db";
    test::createMessageDatabase(forged,
                                {{"555\t99\tDec 1, 2026 9:05\nEvil", 0, "hi", 2},
                                 {"back\\slash", 0, "hi", 2},
                                 {"\x1b[31mRed\x0b\x0c\xc2\x85\xe2\x80\xa8\xff\x7fé", 0, "hi", 2}});
    auto list = runCli({"list", forged, book});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 3) << list.out;
    // Nothing in a name reaches the terminal as a control: ESC, VT, FF, NEL, the line
    // separator, a stray byte, DEL; a well-formed letter stays as it is.
    EXPECT_TRUE(contains(list.out, "\\x1b[31mRed\\x0b\\x0c\\u0085\\u2028\\xff\\x7fé\t1\t"))
        << list.out;
    EXPECT_TRUE(contains(list.out, "555\\t99\\tDec1,20269:05\\nEvil\t1\t")) << list.out;
    EXPECT_TRUE(contains(list.out, "back\\\\slash\t1\t")) << list.out;

    const std::string text = dir / "t.txt";
    auto help = runCli({"text", sms, book, text, "--help"});
    EXPECT_EQ(help.exitCode, 2) << help.out;  // an unknown option, not a request for help
    EXPECT_FALSE(contains(help.out, "Usage"));
    EXPECT_EQ(runCli({"text", "--help"}).exitCode, 0);
    EXPECT_EQ(runCli({"--help"}).exitCode, 0);

    // A file in the current folder whose name looks like an option.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    auto refused = runCli({"text", sms, book, "--conversation.txt"});
    auto ended = runCli({"text", sms, book, "--", "--conversation.txt"});
    fs::current_path(before);
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_TRUE(fs::exists(dir.path() / "--conversation.txt"));
}

// A backup whose Info.plist nests 100,000 arrays deep is refused with a message: the parser
// is never handed it.
TEST_F(CliBadInputTest, ADeeplyNestedPropertyListIsRefusedNotACrash) {
    const fs::path backup = dir.path() / "backup";
    test::writeManifestDbBackup(backup,
                                test::deviceFilesWith(test::readFile(sms), test::readFile(book)));
    test::writeText(backup / "Info.plist", test::nestedArraysBplist(100000));
    for (const std::string command : {"extract", "export"}) {
        auto r = runCli({command, backup.string(), (dir.path() / ("o-" + command)).string()});
        EXPECT_EQ(r.exitCode, 1) << command << ": " << r.err;
        EXPECT_TRUE(contains(r.err, "Info.plist: the property list nests deeper than 100 levels"))
            << r.err;
    }
}

TEST_F(CliBadInputTest, ARowThatCannotBeReadIsLeftOutWithAWarning) {
    test::execSql(sms, "UPDATE message SET date = 'last Tuesday' WHERE ROWID = 1");
    auto r = runCli({"list", sms, book});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "warning: Left out 1 message whose cells cannot be read")) << r.err;
    EXPECT_FALSE(r.out.empty());
    // The text export reads the rows one at a time, and leaves the same row out.
    const fs::path out = dir.path() / "all.txt";
    r = runCli({"text", sms, book, out.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "warning: Left out 1 message whose cells cannot be read")) << r.err;
    EXPECT_TRUE(fs::exists(out));
}

// Runs quillsms-cli with TMPDIR set, SIGINT once its standard error says `when`.
test::ProcessResult interruptCli(const std::vector<std::string>& args, const fs::path& temp,
                                 const std::string& input, const std::string& when) {
    test::TempDir scratch;
    const fs::path in = scratch.path() / "in", err = scratch.path() / "err";
    test::writeText(in, input);
    std::vector<std::string> copy{QUILLSMS_CLI};
    copy.insert(copy.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env{"TMPDIR=" + temp.string(), "LANG=C"};
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    test::ProcessResult result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) return result;
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!contains(test::readFileIfPresent(err), when) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.err = test::readFile(err);
    return result;
}

std::vector<std::string> exportFolders(const fs::path& temp) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(temp))
        if (entry.path().filename().string().starts_with("quillsms-export-"))
            found.push_back(entry.path().filename().string());
    return found;
}

// export reads a backup into a work folder of its own; Ctrl-C or a kill removes it (an
// encrypted backup's databases lie there in clear), and a folder left by a process that is
// gone is removed by the next export.
TEST_F(CliBadInputTest, AnInterruptedExportLeavesNoCopiesBehind) {
    const fs::path temp = dir.path() / "tmp", backup = dir.path() / "backup";
    fs::create_directory(temp);
    test::BackupOptions options;
    options.password = "pw";
    test::writeManifestDbBackup(
        backup, test::deviceFilesWith(test::readFile(sms), test::readFile(book)), options);
    // The key bag now asks for a minute of rounds: the export is stopped while it derives.
    std::string manifest = test::readFile(backup / "Manifest.plist");
    const std::size_t dpic = manifest.find(std::string("DPIC\0\0\0\4", 8));
    ASSERT_NE(dpic, std::string::npos);
    manifest.replace(dpic + 8, 4, std::string("\x05\xf5\xe1\x00", 4));  // 100,000,000
    test::writeText(backup / "Manifest.plist", manifest);

    const auto r = interruptCli(
        {"export", backup.string(), (dir.path() / "out.txt").string(), "--password-stdin"}, temp,
        "pw\n", "deriving the backup's key");
    EXPECT_EQ(r.exitCode, 128 + SIGINT) << r.err;
    EXPECT_TRUE(contains(r.err, "interrupted; the temporary copies are removed")) << r.err;
    EXPECT_TRUE(exportFolders(temp).empty());

    // A folder of a process that is gone (a child that has ended), and one of a live process.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const fs::path leftover = temp / ("quillsms-export-" + std::to_string(gone) + "-abcdef");
    const fs::path live = temp / ("quillsms-export-" + std::to_string(::getpid()) + "-abcdef");
    fs::create_directories(leftover);
    fs::create_directories(live);
    test::writeText(leftover / "sdb.orb", "messages in clear");
    interruptCli({"export", backup.string(), (dir.path() / "out.txt").string(), "--password-stdin"},
                 temp, "pw\n", "deriving the backup's key");
    EXPECT_EQ(exportFolders(temp), std::vector<std::string>{live.filename().string()});
}

}  // namespace
}  // namespace quill
