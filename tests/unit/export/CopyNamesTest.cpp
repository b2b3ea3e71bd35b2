#include <gtest/gtest.h>

#include <filesystem>

#include "export/BackupFileList.h"
#include "export/CopyNames.h"
#include "tests/support/BplistBuilder.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

TEST(CopyNames, ExtensionsAndCleanNames) {
    EXPECT_EQ(GetSaveExtension("1"), ".orbx");
    EXPECT_EQ(GetSaveExtension("2"), ".txt");
    EXPECT_EQ(GetSaveExtension("3"), ".xls");
    EXPECT_EQ(GetSaveExtension("4"), ".html");
    EXPECT_EQ(GetSaveExtension("5"), "");
    EXPECT_EQ(GetSaveExtension(""), "");
    EXPECT_EQ(CleanFileName(R"(a;b<c>d/e"f[g]h\i'j*k?l|m:n. o)"), "abcdefghijklmn. o");
}

TEST(CopyNames, DefaultFileNameHasNoLeadingZerosAndTheCleanedNameFirst) {
    std::tm t{};
    t.tm_year = 2009 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    EXPECT_EQ(GetDefaultFileName("", t), "2009-3-7 14-5-9");
    EXPECT_EQ(GetDefaultFileName("Reza Redi", t), "Reza Redi2009-3-7 14-5-9");
    EXPECT_EQ(GetDefaultFileName("A/C: Who?", t), "AC Who2009-3-7 14-5-9");
}

TEST(CopyNames, OnlyTheFileNamesExtensionIsReplaced) {
    struct Case {
        const char* path;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"/home/u/History/2009-3-7 14-5-9.txt", ".orbx", "/home/u/History/2009-3-7 14-5-9.orbx"},
        {"/home/u/my.folder/a.txt", ".orbx", "/home/u/my.folder/a.orbx"},
        {"/home/u/my.folder/a.b.orbx", ".txt", "/home/u/my.folder/a.b.txt"},
        {"/home/u/my.folder/noextension", ".txt", "/home/u/my.folder/noextension.txt"},
        {"C:\\Data.d\\x.orbx", ".txt", "C:\\Data.d\\x.txt"},
        {"/tmp/a.txt", "", "/tmp/a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceSaveExtension(c.path, c.extension), c.expected);
}

TEST(BackupFileList, SortedWithoutCaseDuplicatesAndSavedWithCrLf) {
    test::TempDir dir;
    const std::string file = dir / "bpath.bhl";
    const std::string text = "/b/Two.orbx\r\n/a/one.orbx\r\n/B/two.ORBX\n\r\n/c/three.orbx\r\n";
    test::writeFile(file, {text.begin(), text.end()});
    BackupFileList list = BackupFileList::Load(file);
    EXPECT_EQ(list.Paths(),
              (std::vector<std::string>{"/a/one.orbx", "/b/Two.orbx", "/c/three.orbx"}));
    EXPECT_TRUE(list.Contains("/A/ONE.orbx"));
    EXPECT_FALSE(list.Add("/C/THREE.orbx"));
    EXPECT_TRUE(list.Add("/b/a.orbx"));
    EXPECT_TRUE(list.Remove("/B/TWO.orbx"));
    EXPECT_FALSE(list.Remove("/b/two.orbx"));
    list.Save(file);
    EXPECT_EQ(test::readFile(file), "/a/one.orbx\r\n/b/a.orbx\r\n/c/three.orbx\r\n");

    EXPECT_TRUE(BackupFileList::Load(dir / "missing.bhl").Paths().empty());
    std::filesystem::create_directory(dir / "folder.bhl");
    EXPECT_ANY_THROW(BackupFileList::Load(dir / "folder.bhl"));
}

}  // namespace
}  // namespace quill
