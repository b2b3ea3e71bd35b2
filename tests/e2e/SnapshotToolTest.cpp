// The window snapshot tool over a user's databases: it looks, and changes nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QImage>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// Every file of a folder with its bytes.
std::map<std::string, std::string> folderContent(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = test::readFile(entry.path());
    return files;
}

// Puts a database in WAL mode and leaves a committed row in its log, as a program that is still
// running (or stopped without closing) leaves it: the files are copied while it holds them.
void copyWithRowInTheLog(const fs::path& from, const fs::path& to, const char* row) {
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(from.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, row, nullptr, nullptr, nullptr), SQLITE_OK);
    fs::copy_file(from, to);
    fs::copy_file(from.string() + "-wal", to.string() + "-wal");
    sqlite3_close(writer);
}

TEST(SnapshotTool, LeavesTheDatabasesItIsGivenAsTheyWere) {
    test::TempDir dir;
    const fs::path live = dir / "live", user = dir / "user", work = dir / "work";
    for (const fs::path& folder : {live, user, work})
        fs::create_directories(folder);
    test::createMessageDatabase((live / "sms.db").string(), {{"5550100", 1'700'000'000, "hi", 2}});
    test::createAddressBook((live / "ab.db").string(), {{1, "Ann", "Lee", {"555-0100"}}});
    copyWithRowInTheLog(live / "sms.db", user / "sms.db",
                        "INSERT INTO message (address, date, text, flags)"
                        " VALUES ('5550199', 300000000, 'logged', 2);");
    copyWithRowInTheLog(live / "ab.db", user / "ab.db",
                        "INSERT INTO ABPerson (ROWID, First, Last) VALUES (7, 'Bo', 'Chan');");
    const auto before = folderContent(user);
    ASSERT_EQ(before.size(), 4u);

    const test::ProcessResult run = test::runProgram(
        {QUILLSMS_SNAPSHOT, "--work", work.string(), "--messages", (user / "sms.db").string(),
         "--contacts", (user / "ab.db").string(), "--open", "1", dir / "shot.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::exists(dir / "shot.png"));
    EXPECT_EQ(folderContent(user), before);  // nothing checkpointed, nothing beside them

    // The sample writes its own pair, never over files the user names.
    const test::ProcessResult refused =
        test::runProgram({QUILLSMS_SNAPSHOT, "--work", work.string(), "--sample", "--messages",
                          (user / "sms.db").string(), dir / "other.png"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(folderContent(user), before);
}

// A PNG's width and height, from its header.
std::pair<int, int> pngSize(const fs::path& file) {
    const std::string bytes = test::readFile(file);
    if (bytes.size() < 24) return {0, 0};
    const auto at = [&](size_t i) {
        return int((unsigned char)bytes[i]) << 24 | int((unsigned char)bytes[i + 1]) << 16 |
               int((unsigned char)bytes[i + 2]) << 8 | int((unsigned char)bytes[i + 3]);
    };
    return {at(16), at(20)};
}

TEST(SnapshotTool, DrawsTheWindowAtTheGivenSizeAndScale) {
    test::TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::pair<int, int> picture;
    };
    const std::vector<Case> cases = {
        {{}, {706, 476}},
        {{"--scale", "2"}, {1412, 952}},
        {{"--scale", "1.5"}, {1059, 714}},
        {{"--size", "706x476", "--scale", "1.25"}, {883, 595}},
        {{"--size", "1280x800", "--group", "--open", "1"}, {1280, 800}},
        {{"--size", "1920x1080", "--scale", "1.5", "--open", "3"}, {2880, 1620}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {QUILLSMS_SNAPSHOT, "--work", dir / "w", "--sample"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(dir / "shot.png");
        const test::ProcessResult run = test::runProgram(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(pngSize(dir / "shot.png"), c.picture) << testing::PrintToString(c.args);
    }
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--size", "706"},
                                                {"--size", "0x476"},
                                                {"--size", "axb"},
                                                {"--scale", "0"},
                                                {"--scale", "two"}}) {
        std::vector<std::string> args = {QUILLSMS_SNAPSHOT, "--work", dir / "w", "--sample"};
        args.insert(args.end(), bad.begin(), bad.end());
        args.push_back(dir / "bad.png");
        EXPECT_EQ(test::runProgram(args).exitCode, 2) << testing::PrintToString(bad);
        EXPECT_FALSE(fs::exists(dir / "bad.png"));
    }
    // Smaller than the window's smallest size: said, and no picture.
    const test::ProcessResult small = test::runProgram(
        {QUILLSMS_SNAPSHOT, "--work", dir / "w", "--sample", "--size", "500x300", dir / "bad.png"});
    EXPECT_EQ(small.exitCode, 1);
    EXPECT_NE(small.err.find("cannot be 500x300"), std::string::npos) << small.err;
    EXPECT_FALSE(fs::exists(dir / "bad.png"));
}

// At scale 2 the bubbles are drawn at the device's pixels: their art and text have detail in
// every device column and row, where a bubble drawn at scale 1 and enlarged repeats each column
// and row twice.
TEST(SnapshotTool, BubblesAtScaleTwoAreDrawnAtTheDevicesPixels) {
    test::TempDir dir;
    const test::ProcessResult run =
        test::runProgram({QUILLSMS_SNAPSHOT, "--work", dir / "w", "--sample", "--open", "1",
                          "--scale", "2", dir / "shot.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QImage shot(QString::fromStdString(dir / "shot.png"));
    ASSERT_EQ(shot.size(), QSize(1412, 952));
    // The message area's first two bubbles, well inside it (pixels 230-680 by 95-200).
    const QRect area(460, 190, 900, 210);
    int columnPairs = 0, differingColumns = 0;
    for (int x = area.left(); x < area.right(); x += 2, ++columnPairs)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (shot.pixel(x, y) != shot.pixel(x + 1, y)) {
                ++differingColumns;
                break;
            }
    int rowPairs = 0, differingRows = 0;
    for (int y = area.top(); y < area.bottom(); y += 2, ++rowPairs)
        for (int x = area.left(); x <= area.right(); ++x)
            if (shot.pixel(x, y) != shot.pixel(x, y + 1)) {
                ++differingRows;
                break;
            }
    EXPECT_GT(differingColumns, columnPairs / 4) << "of " << columnPairs << " column pairs";
    EXPECT_GT(differingRows, rowPairs / 4) << "of " << rowPairs << " row pairs";
}

}  // namespace
}  // namespace quill
