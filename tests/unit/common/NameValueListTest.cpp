#include <gtest/gtest.h>

#include "common/NameValueList.h"

namespace quill {
namespace {

TEST(NameValueList, LookupIgnoresCaseAndFindsTheFirstOfDuplicateNames) {
    NameValueList list;
    list.Add("abc.mdbackup", "one");
    list.Add("ABC.MDBACKUP", "two");
    list.Add("other", "x=y");

    EXPECT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.IndexOfName("Abc.MdBackup"), 0u);
    EXPECT_EQ(list.Value("abc.MDBACKUP"), "one");
    EXPECT_EQ(list.Text(2), "other=x=y");
    EXPECT_FALSE(list.Contains("missing"));
    EXPECT_EQ(list.Value("missing"), "");
}

TEST(NameValueList, SetValueReplacesTheFirstLineOrAppends) {
    NameValueList list;
    list.Add("GetSMSDB", "");
    list.Add("getsmsdb", "second");
    list.SetValue("GETSMSDB", "path");
    list.SetValue("GetAddressbook", "book");

    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.Text(0), "GetSMSDB=path");
    EXPECT_EQ(list.Text(1), "getsmsdb=second");
    EXPECT_EQ(list.Text(2), "GetAddressbook=book");

    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_FALSE(list.Contains("GetSMSDB"));
    list.Add("GetSMSDB", "again");
    EXPECT_EQ(list.IndexOfName("GetSMSDB"), 0u);
}

}  // namespace
}  // namespace quill
