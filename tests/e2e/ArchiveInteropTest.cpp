// Archives written by quillsms-cli open in other ZIP tools, and theirs open in quillsms-cli.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace quill
