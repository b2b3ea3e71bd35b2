// Archives written by quillsms-cli open in other ZIP tools, and theirs open in quillsms-cli.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "export/PieceDeflate.h"
#include "tests/e2e/RunCli.h"
#include "tests/support/BplistBuilder.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using test::runCli;
using test::runProgram;

class ArchiveInteropTest : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path archive = dir.path() / "read-out.orbx";
    std::string messages, book;

    void SetUp() override {
        for (int i = 0; i < 50000; ++i)
            messages += "message " + std::to_string(i * 7919 % 1000);
        for (int i = 0; i < 3000; ++i)
            book += char(i * 31 % 256);
        test::writeFile(dir / "sms.db", {messages.begin(), messages.end()});
        test::writeFile(dir / "AddressBook.sqlitedb", {book.begin(), book.end()});
    }

    void expectUnpacked(const fs::path& folder) {
        EXPECT_EQ(test::readFile((folder / "sdbz.orb").string()), messages);
        EXPECT_EQ(test::readFile((folder / "sabz.orb").string()), book);
    }
    test::ProcessResult writeArchive(std::vector<std::string> passwordArgs,
                                     const std::string& input = {}) {
        std::vector<std::string> args{"archive", dir / "sms.db", dir / "AddressBook.sqlitedb",
                                      archive.string()};
        args.insert(args.end(), passwordArgs.begin(), passwordArgs.end());
        return runCli(args, input);
    }
};

TEST_F(ArchiveInteropTest, OurArchivesOpenInUnzip7zAndPython) {
    ASSERT_EQ(writeArchive({"--password", "s3cret pass"}).exitCode, 0);

    // unzip warns (exit 1) that it strips the leading "/" of the entry names.
    auto unzip =
        runProgram({"unzip", "-P", "s3cret pass", "-o", archive.string(), "-d", dir / "unzip"});
    EXPECT_LE(unzip.exitCode, 1) << unzip.err;
    expectUnpacked(dir.path() / "unzip");

    auto sevenZip = runProgram({"7z", "x", "-ps3cret pass", "-o" + (dir / "7z"), archive.string()});
    EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.out;
    expectUnpacked(dir.path() / "7z");

    auto python = runProgram({"python3", "-c",
                              "import sys, zipfile\n"
                              "z = zipfile.ZipFile(sys.argv[1])\n"
                              "assert z.namelist() == ['/sdbz.orb', '/sabz.orb'], z.namelist()\n"
                              "assert all(i.compress_type == zipfile.ZIP_DEFLATED and i.flag_bits "
                              "& 1 for i in z.infolist())\n"
                              "for n in z.namelist(): open(sys.argv[2] + n, 'wb').write(z.read(n, "
                              "pwd=b's3cret pass'))\n",
                              archive.string(), (dir / "")});
    EXPECT_EQ(python.exitCode, 0) << python.err;
    expectUnpacked(dir.path());
}

TEST_F(ArchiveInteropTest, ZipArchivesOpenInOursWithTheRightPasswordOnly) {
    fs::copy_file(dir / "sms.db", dir / "sdbz.orb");
    fs::copy_file(dir / "AddressBook.sqlitedb", dir / "sabz.orb");
    auto zip = runProgram({"sh", "-c", "cd \"$1\" && zip -q -9 -P hunter2 \"$2\" sdbz.orb sabz.orb",
                           "sh", dir.path().string(), archive.string()});
    ASSERT_EQ(zip.exitCode, 0) << zip.err;

    const fs::path out = dir.path() / "out";
    auto noPassword = runCli({"open", archive.string(), out.string()});
    EXPECT_EQ(noPassword.exitCode, 3);
    EXPECT_NE(noPassword.err.find("needs a password"), std::string::npos) << noPassword.err;
    auto wrong = runCli({"open", archive.string(), out.string(), "--password", "hunter3"});
    EXPECT_EQ(wrong.exitCode, 3);
    EXPECT_FALSE(fs::exists(out / "sdbz.orb"));

    auto right = runCli({"open", archive.string(), out.string(), "--password-stdin"}, "hunter2\n");
    EXPECT_EQ(right.exitCode, 0) << right.err;
    expectUnpacked(out);
}

// 7-Zip checks the password against the entry's CRC where zip checks it against its time; ours
// decrypts both.
TEST_F(ArchiveInteropTest, SevenZipArchivesOpenInOursWithTheRightPasswordOnly) {
    fs::copy_file(dir / "sms.db", dir / "sdbz.orb");
    fs::copy_file(dir / "AddressBook.sqlitedb", dir / "sabz.orb");
    auto sevenZip = runProgram({"sh", "-c",
                                "cd \"$1\" && 7z a -tzip -phunter2 -mem=ZipCrypto -mx=9 \"$2\" "
                                "sdbz.orb sabz.orb",
                                "sh", dir.path().string(), archive.string()});
    ASSERT_EQ(sevenZip.exitCode, 0) << sevenZip.out;

    const fs::path out = dir.path() / "out";
    auto wrong = runCli({"open", archive.string(), out.string(), "--password", "hunter3"});
    EXPECT_EQ(wrong.exitCode, 3) << wrong.err;
    EXPECT_FALSE(fs::exists(out / "sdbz.orb"));
    auto right = runCli({"open", archive.string(), out.string(), "--password", "hunter2"});
    EXPECT_EQ(right.exitCode, 0) << right.err;
    expectUnpacked(out);
}

TEST_F(ArchiveInteropTest, TheDefaultPasswordOpensSilentlyAndDamageIsAnError) {
    ASSERT_EQ(writeArchive({}).exitCode, 0);
    const fs::path out = dir.path() / "out";
    auto opened = runCli({"open", archive.string(), out.string()});
    EXPECT_EQ(opened.exitCode, 0) << opened.err;
    expectUnpacked(out);

    std::string whole = test::readFile(archive.string());
    test::writeFile(archive.string(), {whole.begin(), whole.begin() + whole.size() - 30});
    auto truncated = runCli({"open", archive.string(), out.string()});
    EXPECT_EQ(truncated.exitCode, 1);
    EXPECT_NE(truncated.err.find("Cannot open archive"), std::string::npos) << truncated.err;
    expectUnpacked(out);  // the earlier working files are still whole

    EXPECT_EQ(writeArchive({"--password", std::string(21, 'x')}).exitCode, 2);
    EXPECT_EQ(writeArchive({"--password", ""}).exitCode, 2);
}

// The message database is deflated in pieces on every core; the joined stream opens in every
// tool whatever size the database has at a piece's boundary, and beyond one piece.
TEST_F(ArchiveInteropTest, ArchivesOfEveryPieceBoundaryOpenEverywhere) {
    const std::size_t piece = kDeflatePieceSize;
    for (const std::size_t size :
         {std::size_t(0), std::size_t(1), piece, piece + 1, 3 * piece + 4321}) {
        SCOPED_TRACE(size);
        // Text with matches that reach back into the piece before.
        messages.clear();
        for (int i = 0; messages.size() < size; ++i)
            messages += "message " + std::to_string(i * 7919 % 100003) + " ";
        messages.resize(size);
        test::writeFile(dir / "sms.db", {messages.begin(), messages.end()});
        const std::string out = dir / ("out-" + std::to_string(size));
        fs::create_directories(out);
        ASSERT_EQ(writeArchive({"--password", "pw"}).exitCode, 0);

        auto unzip =
            runProgram({"unzip", "-P", "pw", "-o", archive.string(), "-d", out + "/unzip"});
        EXPECT_LE(unzip.exitCode, 1) << unzip.err;
        expectUnpacked(out + "/unzip");
        auto sevenZip = runProgram({"7z", "x", "-ppw", "-o" + out + "/7z", archive.string()});
        EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.out;
        expectUnpacked(out + "/7z");
        auto python = runProgram({"python3", "-c",
                                  "import sys, zipfile\n"
                                  "z = zipfile.ZipFile(sys.argv[1])\n"
                                  "for n in z.namelist(): open(sys.argv[2] + n, 'wb').write("
                                  "z.read(n, pwd=b'pw'))\n",
                                  archive.string(), out});
        EXPECT_EQ(python.exitCode, 0) << python.err;
        expectUnpacked(out);
        auto ours = runCli({"open", archive.string(), out + "/ours", "--password", "pw"});
        EXPECT_EQ(ours.exitCode, 0) << ours.err;
        expectUnpacked(out + "/ours");
    }
}

// Runs a program with its standard error on a terminal (a pseudo-terminal that python opens)
// and prints what it wrote there; standard output goes to a pipe as before.
constexpr const char* kWithErrorOnATerminal = R"(
import os, pty, subprocess, sys
master, slave = pty.openpty()
child = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=slave)
os.close(slave)
seen = b''
while True:
    try:
        chunk = os.read(master, 4096)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
sys.stdout.write(seen.decode('utf-8', 'replace'))
sys.exit(child.wait())
)";

TEST_F(ArchiveInteropTest, AProgressLineShowsOnATerminalOnly) {
    // Piped, as in a script or a log: no progress, only the result.
    auto piped = writeArchive({"--password", "pw"});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    auto pipedOpen = runCli({"open", archive.string(), dir / "piped", "--password", "pw"});
    ASSERT_EQ(pipedOpen.exitCode, 0) << pipedOpen.err;
    EXPECT_EQ(pipedOpen.err, "");

    auto onTerminal = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"python3", "-c", kWithErrorOnATerminal, QUILLSMS_CLI});
        return runProgram(args);
    };
    const fs::path second = dir.path() / "second.orbx";
    auto written = onTerminal({"archive", dir / "sms.db", dir / "AddressBook.sqlitedb",
                               second.string(), "--password", "pw"});
    ASSERT_EQ(written.exitCode, 0) << written.out << written.err;
    // One line, rewritten in place, ended once the work is done.
    EXPECT_NE(written.out.find("\rWriting archive 100%"), std::string::npos) << written.out;
    EXPECT_EQ(written.out.find('\n'), written.out.size() - 1) << written.out;

    // Opening tries the default password first, then the given one.
    auto opened = onTerminal({"open", second.string(), dir / "tty", "--password", "pw"});
    ASSERT_EQ(opened.exitCode, 0) << opened.out << opened.err;
    EXPECT_NE(opened.out.find("\rOpening archive 100%"), std::string::npos) << opened.out;
    expectUnpacked(dir.path() / "tty");

    // A failure's message starts on a line of its own.
    auto wrong = onTerminal({"open", second.string(), dir / "tty2", "--password", "not it"});
    EXPECT_EQ(wrong.exitCode, 3);
    const auto message = wrong.out.find("quillsms-cli:");
    ASSERT_NE(message, std::string::npos) << wrong.out;
    EXPECT_TRUE(message == 0 || wrong.out[message - 1] == '\n') << wrong.out;
}

}  // namespace
}  // namespace quill
