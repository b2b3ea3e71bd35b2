#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>
#include <vector>

#include "common/Error.h"
#include "shell/LogClass.h"
#include "shell/ProfileFile.h"
#include "tests/support/BplistBuilder.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

class LogClassTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string logFile = dir / "apcesp.cnt";

    void SetUp() override {
        // Fixed formats: the classic locale's %x %X in UTC.
        setenv("LC_ALL", "C", 1);
        setenv("TZ", "UTC", 1);
        tzset();
        TLogClass::SetWorkFolderSource([this] { return dir.path(); });
    }
    void TearDown() override { TLogClass::SetWorkFolderSource(nullptr); }
};

TEST_F(LogClassTest, TimeStampIsShortDateBlankLongTimeWithoutTimeAtMidnight) {
    EXPECT_EQ(TLogClass::TimeStamp(0), "01/01/70");
    EXPECT_EQ(TLogClass::TimeStamp(3661), "01/01/70 01:01:01");
    EXPECT_EQ(TLogClass::TimeStamp(1765584767), "12/13/25 00:12:47");
}

TEST_F(LogClassTest, EntriesOfOneSecondAreAllKeptAndTextIsStoredAsItIs) {
    TLogClass::AppendLog("FileManage: first", 3661);
    EXPECT_EQ(test::readFile(logFile), "[Error Log]\r\n01/01/70 01:01:01=FileManage: first\r\n");

    TLogClass::AppendLog("FileManage: second", 3661);
    TLogClass::AppendLog("FileManage: third", 3661);
    TLogClass::AppendLog("UnZip:   DestDir:/a=b=c", 3662);
    EXPECT_EQ(test::readFile(logFile),
              "[Error Log]\r\n"
              "01/01/70 01:01:01=FileManage: first\r\n"
              "01/01/70 01:01:01 #2=FileManage: second\r\n"
              "01/01/70 01:01:01 #3=FileManage: third\r\n"
              "01/01/70 01:01:02=UnZip:   DestDir:/a=b=c\r\n");
}

TEST(ProfileFile, NewKeysGoBehindTheSectionsLastLineAndOtherSectionsStay) {
    test::TempDir dir;
    std::string file = dir / "x.ini";
    std::ofstream(file, std::ios::binary) << "[o]\nk=1\n\n[Error Log]\na=1\n\n[z]\n";
    writeProfileString(file, "error log", "b", "2");
    writeProfileString(file, "Error Log", " A ", "3");
    EXPECT_EQ(test::readFile(file), "[o]\r\nk=1\r\n\r\n[Error Log]\r\nA=3\r\nb=2\r\n\r\n[z]\r\n");
}

TEST_F(LogClassTest, WritesFromTwoThreadsAreNotLost) {
    auto writer = [](std::time_t from) {
        for (std::time_t t = from; t < from + 200; ++t)
            TLogClass::AppendLog("entry", t);
    };
    std::thread a(writer, 100000), b(writer, 200000);
    a.join();
    b.join();
    std::string text = test::readFile(logFile);
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = text.find("=entry\r\n", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 400u);
    EXPECT_EQ(text.rfind("[Error Log]\r\n", 0), 0u);
}

TEST_F(LogClassTest, AFailedWriteRaisesToTheCallerOrIsReportedByTheNoThrowForm) {
    std::filesystem::path missing = dir.path() / "no such folder";
    TLogClass::SetWorkFolderSource([&] { return missing; });
    try {
        TLogClass::AppendLog("ReadRegistry:x");
        FAIL() << "no error raised";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find((missing / "apcesp.cnt").string()), std::string::npos);
    }
    EXPECT_FALSE(TLogClass::AppendLogNoThrow("ReadRegistry:x"));
    EXPECT_EQ(TLogClass::LogPath(""), "/apcesp.cnt");
}

}  // namespace
}  // namespace quill
