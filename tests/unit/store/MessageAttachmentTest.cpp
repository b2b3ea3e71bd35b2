#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/MessageAttachment.h"
#include "store/MessageReader.h"
#include "tests/support/AttachmentBackups.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

TEST(AttachmentPathTest, KeepsPlainPathsInsideTheHomeFolderAndRefusesEveryOther) {
    const struct {
        const char* fileName;
        const char* path;  // "" when refused
    } cases[] = {
        {"~/Library/SMS/Attachments/ab/11/G/IMG_0066.HEIC",
         "Library/SMS/Attachments/ab/11/G/IMG_0066.HEIC"},
        {"/var/mobile/Library/SMS/Attachments/ab/x.jpg", "Library/SMS/Attachments/ab/x.jpg"},
        {"/private/var/mobile/Library/SMS/a.jpg", "Library/SMS/a.jpg"},
        {"Library/SMS/Attachments/rel.jpg", "Library/SMS/Attachments/rel.jpg"},
        {"~/Library/SMS/Attachments/../../../../etc/passwd", ""},
        {"~/..", ""},
        {"/etc/passwd", ""},
        {"/var/mobile/../root/x", ""},
        {"~/Library//SMS/x.jpg", ""},
        {"~/Library/./SMS/x.jpg", ""},
        {"~/Library/SMS/a\\..\\..\\b.jpg", ""},
        {"~/Library/SMS/line\nbreak.jpg", ""},
        {"~/", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        MessageAttachment a;
        a.FileName = c.fileName;
        EXPECT_EQ(AttachmentPath(a), c.path) << c.fileName;
    }
    MessageAttachment part;
    part.PartMessage = 12;
    part.PartId = 1;
    part.TransferName = "IMG_0003.jpg";
    EXPECT_EQ(AttachmentPath(part), "Library/SMS/Parts/12-1.jpg");
    part.TransferName = "../../x.jp/g";  // the name gives no extension that could mislead
    EXPECT_EQ(AttachmentPath(part), "Library/SMS/Parts/12-1");
}

class MessageAttachmentsTest : public testing::Test {
protected:
    test::TempDir dir;
    fs::path db = dir.path() / "sms.db";
    MessageStore store;
    std::vector<std::string> log;
    LogSink sink = [this](const std::string& text) { log.push_back(text); };
};

TEST_F(MessageAttachmentsTest, ModernMessagesCarryTheirFilesInOrderAndKeepTheirText) {
    test::modernAttachmentBackup(db, 1000);
    ASSERT_EQ(GenerateSMSIndexPanel(store, db, std::nullopt, sink, OpenMode::ReadOnly),
              RebuildResult::Listed);
    ASSERT_EQ(store.MessageLists.size(), 1u);
    const MessageList& list = store.MessageLists[0];
    ASSERT_EQ(list.size(), 9u);
    EXPECT_EQ(list[0].Text, "[Attachment: IMG_0001.PNG]Look[Attachment: IMG_0066.HEIC]");
    ASSERT_EQ(list[0].Attachments.size(), 2u);
    EXPECT_EQ(list[0].Attachments[0].FileName, "~/Library/SMS/Attachments/0a/10/P-1/IMG_0001.PNG");
    EXPECT_EQ(list[0].Attachments[0].MimeType, "image/png");
    EXPECT_EQ(list[0].Attachments[0].Uti, "public.png");
    EXPECT_EQ(list[0].Attachments[1].TransferName, "IMG_0066.HEIC");
    EXPECT_FALSE(list[0].Attachments[1].IsPart());
    EXPECT_EQ(list[2].Attachments[0].MimeType, "audio/x-caf");
    EXPECT_TRUE(list[8].Attachments.empty());
    EXPECT_TRUE(store.ConversationIndex.Summary(0).Attachments.empty());

    // The same PNG in two messages is one file to copy; refused names stay in the list.
    const std::vector<MessageAttachment> all = AttachmentsOfMessages(store);
    EXPECT_EQ(all.size(), 8u);

    // The streamed read hands each message its files too.
    std::vector<std::size_t> counts;
    MessageStore streamed;
    StreamSMSMessages(
        streamed, db, std::nullopt, sink, OpenMode::ReadOnly, [](std::size_t, std::string_view) {},
        [&](std::size_t, const TMSGItem& m) { counts.push_back(m.Attachments.size()); });
    EXPECT_EQ(counts, (std::vector<std::size_t>{2, 1, 1, 1, 1, 1, 1, 1, 0}));
}

TEST_F(MessageAttachmentsTest,
       PictureMessagePartsAndChatServiceFilesAreAttachmentsOfTheirMessages) {
    test::partsAttachmentBackup(db);
    ASSERT_EQ(GenerateSMSIndexPanel(store, db, std::nullopt, sink, OpenMode::ReadOnly),
              RebuildResult::Listed);
    ASSERT_EQ(store.MessageLists.size(), 1u);
    const MessageList& list = store.MessageLists[0];
    ASSERT_EQ(list.size(), 4u);
    EXPECT_TRUE(list[0].Attachments.empty());
    EXPECT_EQ(list[1].Text, "[Attachment: IMG_0003.jpg]\nfrom the beach");
    ASSERT_EQ(list[1].Attachments.size(), 1u);
    const MessageAttachment& part = list[1].Attachments[0];
    EXPECT_TRUE(part.IsPart());
    EXPECT_EQ(part.PartMessage, 2);
    EXPECT_EQ(part.PartId, 1);
    EXPECT_EQ(part.MimeType, "image/jpeg");
    EXPECT_EQ(part.TransferName, "IMG_0003.jpg");
    EXPECT_EQ(AttachmentPath(part), "Library/SMS/Parts/2-1.jpg");
    EXPECT_EQ(list[2].Attachments.size(), 1u);

    // A message of the chat service carries the file of madrid_attachment, named by its path.
    EXPECT_EQ(list[3].Text, "\xEF\xBF\xBC");
    ASSERT_EQ(list[3].Attachments.size(), 1u);
    EXPECT_EQ(list[3].Attachments[0].TransferName, "IMG_0005.JPG");
    EXPECT_EQ(list[3].Attachments[0].Uti, "public.jpeg");
    EXPECT_EQ(AttachmentPath(list[3].Attachments[0]),
              "Library/SMS/Attachments/5a/10/M-1/IMG_0005.JPG");
}

}  // namespace
}  // namespace quill
