// The message databases of every layout read into the same conversations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/TextExport.h"
#include "store/DateText.h"
#include "store/MessageReader.h"
#include "store/MessageRows.h"
#include "tests/support/Files.h"
#include "tests/support/MessageSchemas.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempDir.h"
#include "tests/support/TypedStreamBuilder.h"

namespace quill {
namespace {

using test::ModernMessageDatabase;

constexpr std::int64_t kSummer = 1752399960;  // 2025-07-13 09:46 UTC: 11:46 in Berlin
constexpr std::int64_t kWinter = 1736761560;  // 2025-01-13 09:46 UTC: 10:46 in Berlin

// A message as the views see it: "<flags>|<sender>|<date>|<text>".
std::vector<std::string> messagesOf(const MessageStore& store, std::size_t c) {
    std::vector<std::string> out;
    for (const TMSGItem& m : store.MessageLists.at(c))
        out.push_back(std::string(m.Flags) + "|" + std::string(m.Sender) + "|" +
                      DateText(m.Date, ":") + "|" + std::string(m.Text));
    return out;
}

// "<key>|<name>" of every conversation.
std::vector<std::string> conversationsOf(const MessageStore& store) {
    std::vector<std::string> out;
    for (const auto& e : store.ConversationIndex.Entries())
        out.push_back(e.Key + "|" + e.Summary.Name);
    // The tests read the c-th entry's messages with messagesOf(store, c), so the order of
    // ConversationIndex.Entries() is the order the expected lists below are numbered in.
    return out;
}

// Each test gets a fresh temporary folder holding sms.db and ab.db, an empty store and log, and
// Berlin time-zone rules for its lifetime, so the expected date texts depend on no setting of the
// machine.
class MessageSchemasTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // The tests write sms.db in whatever layout they check; SetUp writes ab.db before any test
    // body runs.
    std::string sms = dir / "sms.db", book = dir / "ab.db";
    MessageStore store;
    // Lines that GenerateSMSIndexPanel reports; printed when a rebuild fails, and compared with
    // the streamed export's own log line for line.
    std::vector<std::string> log;
    // Holds the Berlin rules while the test runs, which is what gives kSummer and kWinter their
    // different offsets in the expected texts.
    test::ScopedTimeZone zone{test::kBerlinRules};

    // Numbers are written here with spaces, brackets and dashes, while the tests give the same
    // numbers as +15552011234 or "+1 555 201 1234"; conversations still come out keyed 1 and 2 and
    // named Ann Lee and Bo Chan.
    void SetUp() override {
        test::createAddressBook(book, {{1, "Ann", "Lee", {"+1 (555) 201-1234"}},
                                       {2, "Bo", "Chan", {"+1 555 300 7788"}}});
    }
    // Builds the conversations; and checks on the way that the text export read straight from
    // the database, a row at a time, writes what the export of the built conversations writes.
    RebuildResult rebuild() {
        const RebuildResult result = GenerateSMSIndexPanel(
            store, sms, std::filesystem::path(book),
            [this](const std::string& t) { log.push_back(t); }, OpenMode::ReadOnly);
        std::vector<std::string> streamLog;
        // A second, separate read of the same two files, writing every conversation
        // (kAllPersonKey) to streamed.txt; its reported result must match the rebuild's.
        const TextExportResult streamed = WriteTextExportFromDatabase(
            sms, std::filesystem::path(book), kAllPersonKey, dir / "streamed.txt", ":",
            [&](const std::string& t) { streamLog.push_back(t); }, OpenMode::ReadOnly);
        EXPECT_EQ(streamed.read, result);
        EXPECT_EQ(streamLog, log);
        // The two files are compared only when both reads got as far as listing or found no
        // messages; for any other result only the result and the logs are compared.
        if (result == RebuildResult::Listed || result == RebuildResult::NoMessages) {
            WriteTextExport(store, kAllPersonKey, dir / "built.txt", ":");
            EXPECT_EQ(test::readFile(dir / "streamed.txt"), test::readFile(dir / "built.txt"));
            // Totals over all conversations, so the streamed read must agree on how many messages
            // and conversations it wrote, not only on the text.
            std::size_t messages = 0;
            for (const MessageList& list : store.MessageLists)
                messages += list.size();
            EXPECT_EQ(streamed.messages, messages);
            EXPECT_EQ(streamed.conversations, store.ConversationIndex.Count());
        }
        return result;
    }
    // Opens its own read-only connection, so the layout check uses neither the store nor a
    // connection of the rebuild.
    MessageSchema schema() {
        TSQLiteDatabase db(sms, {}, OpenMode::ReadOnly);
        return DetectMessageSchema(db);
    }
};

// The first row carries its own address and a plain Unix date; the others give the address in a
// later field and a date shifted by kAppleEpochOffset, and all read back as Berlin times. Rows
// join the conversation of their address, and only the last number differs between the rows that
// list as received (2) and those that list as sent (3).
TEST_F(MessageSchemasTest, MadridRowsTakeTheirHandleDateAndDirection) {
    test::createMadridDatabase(
        sms,
        {
            {"+15552011234", kWinter, "an SMS", 2},
            {{}, kSummer - kAppleEpochOffset, "iMessage in", {}, 0, true, "+15552011234", 12289},
            {{}, kSummer + 60 - kAppleEpochOffset, "sent", {}, 0, true, "+15552011234", 36869},
            {{}, kSummer + 120 - kAppleEpochOffset, "in too", {}, 0, true, "+15553007788", 77825},
            {{}, kSummer + 180 - kAppleEpochOffset, "out too", {}, 0, true, "+15553007788", 102405},
            {{}, kSummer + 240 - kAppleEpochOffset, "and out", {}, 0, true, "+15553007788", 45061},
        });
    EXPECT_EQ(schema(), MessageSchema::Madrid);
    ASSERT_EQ(rebuild(), RebuildResult::Listed) << testing::PrintToString(log);
    EXPECT_EQ(conversationsOf(store), (std::vector<std::string>{"1|Ann Lee", "2|Bo Chan"}));
    // Ann's conversation holds the plain SMS first, in winter, then her two summer rows one minute
    // apart.
    EXPECT_EQ(messagesOf(store, 0), (std::vector<std::string>{"2||Jan 13, 2025 10:46|an SMS",
                                                              "2||Jul 13, 2025 11:46|iMessage in",
                                                              "3||Jul 13, 2025 11:47|sent"}));
    EXPECT_EQ(messagesOf(store, 1), (std::vector<std::string>{"2||Jul 13, 2025 11:48|in too",
                                                              "3||Jul 13, 2025 11:49|out too",
                                                              "3||Jul 13, 2025 11:50|and out"}));
}

TEST_F(MessageSchemasTest, PictureMessagesTakeTheirMemberAndTheirParts) {
    // When a row's own address is empty or missing, the group number in its last field stands for
    // the address: group 7 holds Ann's and Bo's numbers, group 8 a number no contact has.
    const std::vector<test::LegacyRow> rows = {
        {"+1 555 201 1234", kWinter, "plain", 3, 0},
        {"", kWinter + 60, {}, 2, 7},               // a picture with a caption, address in group 7
        {{}, kWinter + 120, "", 3, 8},              // a contact card to a number nobody knows
        {"+15552011234", kWinter + 180, {}, 2, 7},  // only its address is there
    };
    const std::vector<test::GroupMemberRow> members = {
        {7, "+15552011234"}, {7, "+15553007788"}, {8, "0049 30 1234567"}};
    // Parts are listed out of order; the expected text sorts them by their second field, drops the
    // application/smil part, writes a file that is not plain text as [Attachment: name] and joins
    // the rest with newlines.
    const std::vector<test::PieceRow> pieces = {
        {2, 2, "text/plain", "text_0002.txt", "Look at this"},
        {2, 0, "application/smil", "smil.xml", "<smil/>"},
        {2, 1, "image/jpeg", "IMG_0001.jpg", "\xFF\xD8"},
        {2, 3, "text/plain", "text_0003.txt", "and this"},
        {3, 0, "text/x-vCard", "Ann Lee.vcf", "BEGIN:VCARD"},
        // A part with neither content nor a name is nothing; one with content but no name is
        // an attachment all the same.
        {2, 4, "", "", std::nullopt},
        {3, 1, "image/jpeg", "", "\xFF\xD8"},
    };
    test::createLegacyMmsDatabase(sms, rows, members, pieces);
    EXPECT_EQ(schema(), MessageSchema::Legacy);
    ASSERT_EQ(rebuild(), RebuildResult::Listed) << testing::PrintToString(log);
    // The unknown number has no contact, so both its key and its name are the number with its
    // spaces removed: 0049 30 1234567 gives 0049301234567.
    EXPECT_EQ(conversationsOf(store),
              (std::vector<std::string>{"1|Ann Lee", "0049301234567|0049301234567"}));
    // Row 2 goes to Ann's conversation although group 7 also holds Bo's number; row 4 has no parts
    // and no text, so its text is empty.
    EXPECT_EQ(messagesOf(store, 0),
              (std::vector<std::string>{
                  "3||Jan 13, 2025 10:46|plain",
                  "2||Jan 13, 2025 10:47|[Attachment: IMG_0001.jpg]\nLook at this\nand this",
                  "2||Jan 13, 2025 10:49|"}));
    EXPECT_EQ(messagesOf(store, 1),
              (std::vector<std::string>{
                  "3||Jan 13, 2025 10:48|[Attachment: Ann Lee.vcf]\n[Attachment]"}));
}

// The same conversations from dates in seconds (up to iOS 10) and in nanoseconds (after).
TEST_F(MessageSchemasTest, ModernTablesInSecondsAndNanoseconds) {
    // Runs the whole check twice, once with dates in seconds and once in nanoseconds, and expects
    // the same conversations from both.
    for (const bool nanoseconds : {false, true}) {
        SCOPED_TRACE(nanoseconds ? "nanoseconds" : "seconds");
        // Removed first, so the nanosecond pass starts from an empty file rather than adding rows
        // to the seconds pass's.
        std::filesystem::remove(sms);
        auto date = [&](std::int64_t unixTime) {
            return nanoseconds ? ModernMessageDatabase::Nanoseconds(unixTime)
                               : ModernMessageDatabase::Seconds(unixTime);
        };
        {
            // Scoped so the writer is gone before execSql and the rebuild open the file.
            ModernMessageDatabase db(sms);
            const auto ann = db.AddHandle("+15552011234"),
                       other = db.AddHandle("friend@mail.example");
            const auto annChat = db.AddChat("+15552011234", "", {ann});
            const auto mailChat = db.AddChat("friend@mail.example", "", {other});
            db.AddMessage(
                {.text = "winter hello", .handle = ann, .chat = annChat, .date = date(kWinter)});
            // No text column at all: the visible text comes from the typed-stream body, multi-byte
            // characters included.
            db.AddMessage({.body = test::typedStreamBody("only in the body \xF0\x9F\x99\x82"),
                           .handle = ann,
                           .chat = annChat,
                           .fromMe = true,
                           .date = date(kSummer)});
            // An empty text counts as missing, so the body's text is used and the message lists at
            // 11:47.
            db.AddMessage({.text = "",
                           .body = test::typedStreamBody("empty text, body holds it"),
                           .handle = ann,
                           .chat = annChat,
                           .date = date(kSummer + 60)});
            // Reactions and their removals, an unsent message and one with nothing in it.
            db.AddMessage({.text = "Loved \xE2\x80\x9Cwinter hello\xE2\x80\x9D",
                           .handle = ann,
                           .chat = annChat,
                           .date = date(kSummer),
                           .associatedType = 2000});
            // This row and the one above carry an associatedType, and neither appears in the
            // expected messages; nor does the next row, which has edit and retraction dates but no
            // text or body.
            db.AddMessage({.text = "Removed a like",
                           .handle = ann,
                           .chat = annChat,
                           .date = date(kSummer),
                           .associatedType = 3001});
            db.AddMessage({.handle = ann,
                           .chat = annChat,
                           .fromMe = true,
                           .date = date(kSummer),
                           .dateEdited = date(kSummer + 5),
                           .dateRetracted = date(kSummer + 5)});
            // No text and a body that is not a typed stream: it lists as [Unreadable message] at
            // its own date and counts once in UnreadableMessages.
            db.AddMessage({.body = "not a typed stream",
                           .handle = ann,
                           .chat = annChat,
                           .date = date(kSummer)});
            // An edited message: the body has its last text.
            db.AddMessage({.text = "frist",
                           .body = test::typedStreamBody("first"),
                           .handle = ann,
                           .chat = annChat,
                           .fromMe = true,
                           .date = date(kSummer + 120),
                           .dateEdited = date(kSummer + 130)});
            // Edited, but its body cannot be read, so its text column is kept; it does not count
            // as unreadable, since UnreadableMessages stays 1.
            db.AddMessage({.text = "edited, body damaged",
                           .body = "not a typed stream either",
                           .handle = ann,
                           .chat = annChat,
                           .fromMe = true,
                           .date = date(kSummer + 180),
                           .dateEdited = date(kSummer + 190)});
            // A picture with a caption and two pictures alone; the third mark has no record.
            db.AddMessage({.text = "\xEF\xBF\xBC"
                                   "caption",
                           .handle = other,
                           .chat = mailChat,
                           .date = date(kWinter + 60),
                           .attachments = {"IMG_0042.HEIC"}});
            // Three marks but two attachment records: the marks are replaced in order by
            // [Attachment: a.jpg] and [Attachment: b.mov], and the one left over by a bare
            // [Attachment]. In the caption row above, the mark's replacement is followed directly
            // by the caption, with no newline.
            db.AddMessage({.text = "\xEF\xBF\xBC\xEF\xBF\xBC\xEF\xBF\xBC",
                           .handle = other,
                           .chat = mailChat,
                           .date = date(kWinter + 120),
                           .attachments = {"a.jpg", "b.mov"}});
            // Your own message in a chat without a handle; a message in no chat, without one.
            db.AddMessage(
                {.text = "mine", .chat = mailChat, .fromMe = true, .date = date(kWinter + 180)});
            // Handle 0 and chat 0: the message lands in a conversation with an empty key named
            // Unknown, listed last. The row above has no handle but a chat, and stays a sent
            // message of that chat.
            db.AddMessage({.text = "lost", .handle = 0, .chat = 0, .date = date(kWinter + 240)});
        }
        // Columns a release left empty read as nothing special.
        test::execSql(sms,
                      "UPDATE message SET associated_message_type=NULL, date_retracted=NULL,"
                      " date_edited=NULL WHERE text='winter hello'");
        // The UPDATE above sets those columns to NULL for the first message only, which must still
        // read as a plain received message.
        EXPECT_EQ(schema(), MessageSchema::Modern);
        // A fresh store, so the nanosecond pass builds its conversations from nothing.
        store = MessageStore();
        ASSERT_EQ(rebuild(), RebuildResult::Listed) << testing::PrintToString(log);
        // Ann's conversation is keyed by her contact number 1; the mail address has no contact, so
        // it is both key and name.
        EXPECT_EQ(conversationsOf(store),
                  (std::vector<std::string>{"1|Ann Lee", "friend@mail.example|friend@mail.example",
                                            "|Unknown"}));
        // A body that cannot be decoded keeps its message's place and says so; an edited
        // message whose body cannot be decoded keeps its text.
        EXPECT_EQ(messagesOf(store, 0),
                  (std::vector<std::string>{
                      "2||Jan 13, 2025 10:46|winter hello",
                      "3||Jul 13, 2025 11:46|only in the body \xF0\x9F\x99\x82",
                      "2||Jul 13, 2025 11:47|empty text, body holds it",
                      "2||Jul 13, 2025 11:46|[Unreadable message]", "3||Jul 13, 2025 11:48|first",
                      "3||Jul 13, 2025 11:49|edited, body damaged"}));
        // Only the body that is not a typed stream counts here. Messages keep the order of their
        // rows, not of their dates: the unreadable row at 11:46 follows the one at 11:47.
        EXPECT_EQ(store.UnreadableMessages, 1u);
        // Here the attachment text and its caption are joined with no separator, unlike the
        // newline-joined parts of the legacy layout.
        EXPECT_EQ(messagesOf(store, 1),
                  (std::vector<std::string>{
                      "2||Jan 13, 2025 10:47|[Attachment: IMG_0042.HEIC]caption",
                      "2||Jan 13, 2025 10:48|[Attachment: a.jpg][Attachment: b.mov][Attachment]",
                      "3||Jan 13, 2025 10:49|mine"}));
        EXPECT_EQ(messagesOf(store, 2), (std::vector<std::string>{"2||Jan 13, 2025 10:50|lost"}));
    }
}

TEST_F(MessageSchemasTest, AGroupChatIsOneConversationWhoseReceivedMessagesNameTheirSender) {
    {
        ModernMessageDatabase db(sms);
        const auto ann = db.AddHandle("+15552011234"), bo = db.AddHandle("+15553007788"),
                   stranger = db.AddHandle("+15559990000");
        const auto annChat = db.AddChat("+15552011234", "", {ann});
        // A chat of three handles becomes one conversation named by its members in handle order;
        // the stranger has no contact, so his number shows without the plus sign.
        const auto trio = db.AddChat("chat493817264", "", {ann, bo, stranger});
        // A chat with a display name is named by it instead of by its members.
        const auto named = db.AddChat("chat111", "Climbing", {ann, bo});
        auto at = [](int minute) {
            return ModernMessageDatabase::Nanoseconds(kSummer + 60 * minute);
        };
        db.AddMessage({.text = "just us", .handle = ann, .chat = annChat, .date = at(0)});
        db.AddMessage({.text = "hi all", .handle = ann, .chat = trio, .date = at(1)});
        db.AddMessage({.text = "hey", .handle = bo, .chat = trio, .date = at(2)});
        db.AddMessage({.text = "hello both", .chat = trio, .fromMe = true, .date = at(3)});
        db.AddMessage({.text = "who is this?", .handle = stranger, .chat = trio, .date = at(4)});
        db.AddMessage({.text = "Saturday?", .handle = bo, .chat = named, .date = at(5)});
        db.AddMessage({.text = "yes", .chat = named, .fromMe = true, .date = at(6)});
    }
    ASSERT_EQ(rebuild(), RebuildResult::Listed) << testing::PrintToString(log);
    EXPECT_EQ(conversationsOf(store),
              (std::vector<std::string>{"1|Ann Lee", "chat493817264|Ann Lee, Bo Chan, 15559990000",
                                        "chat111|Climbing"}));
    // Received group messages name their sender, by contact name or else by number, while sent
    // ones leave the sender empty; Ann's one-to-one message stays in conversation 0.
    EXPECT_EQ(
        messagesOf(store, 1),
        (std::vector<std::string>{
            "2|Ann Lee|Jul 13, 2025 11:47|hi all", "2|Bo Chan|Jul 13, 2025 11:48|hey",
            "3||Jul 13, 2025 11:49|hello both", "2|15559990000|Jul 13, 2025 11:50|who is this?"}));

    // The text export names the sender of each received message of a group.
    const std::string out = dir / "out.txt";
    // The export is asked for the conversation by its name Climbing, not by its key chat111.
    store.SelectedPerson = "Climbing";
    WriteTextExport(store, "Climbing", out, ":");
    // The header is a line of 92 stars, a star and 31 spaces before the name, then another line of
    // stars, all ending in CRLF. Received messages read "From <sender>", sent ones "Send To
    // <conversation name>".
    const std::string stars(92, '*');
    EXPECT_EQ(test::readFile(out), " \r\n" + stars + "\r\n*" + std::string(31, ' ') +
                                       "Climbing\r\n" + stars +
                                       "\r\nFrom Bo Chan at Jul 13, 2025 11:51 :\r\n  Saturday?\r\n"
                                       "Send To Climbing at Jul 13, 2025 11:52 :\r\n  yes\r\n");
}

// The first releases of the newer tables lack the columns added later: what is there is read.
TEST_F(MessageSchemasTest, TheFirstReleasesOfTheNewerTablesLackLaterColumns) {
    // The message table holds only text, handle, date and direction, and the chat table only its
    // identifier. The reply has handle 0 but is joined to chat 1, so it stays in Ann's
    // conversation.
    test::execSql(sms,
                  "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);"
                  "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, chat_identifier TEXT);"
                  "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, handle_id INTEGER,"
                  " date INTEGER, is_from_me INTEGER);"
                  "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
                  "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);"
                  "INSERT INTO handle VALUES (1, '+15552011234');"
                  "INSERT INTO chat VALUES (1, '+15552011234');"
                  "INSERT INTO chat_handle_join VALUES (1, 1);"
                  "INSERT INTO message VALUES (1, 'from 2013', 1, 380000000, 0);"
                  "INSERT INTO message VALUES (2, 'reply', 0, 380000060, 1);"
                  "INSERT INTO chat_message_join VALUES (1, 1), (1, 2);");
    EXPECT_EQ(schema(), MessageSchema::Modern);
    ASSERT_EQ(rebuild(), RebuildResult::Listed) << testing::PrintToString(log);
    EXPECT_EQ(conversationsOf(store), std::vector<std::string>{"1|Ann Lee"});
    // The two dates are seconds 60 apart and list one minute apart.
    EXPECT_EQ(messagesOf(store, 0), (std::vector<std::string>{"2||Jan 16, 2013 4:33|from 2013",
                                                              "3||Jan 16, 2013 4:34|reply"}));
}

// Bodies are read a slice at a time: every one of many is read, each with its own message.
TEST_F(MessageSchemasTest, EveryOneOfManyBodiesIsRead) {
    // 20,050 fills one slice and leaves 50 rows for a second one.
    constexpr int kMessages = 20'050;  // bodies in more than one slice of 20,000
    {
        ModernMessageDatabase db(sms);
        const auto ann = db.AddHandle("+15552011234");
        const auto chat = db.AddChat("+15552011234", "", {ann});
        for (int i = 0; i < kMessages; ++i) {
            // Every message has the same date, so only the order of the rows can keep each body
            // with its own message.
            ModernMessageDatabase::Message m{.handle = ann, .chat = chat, .date = 600'000'000};
            // Every thousandth message (0, 1000, …, 20000) has plain text instead of a body, so
            // the slices mix rows with and without bodies.
            if (i % 1000 == 0)
                m.text = "text " + std::to_string(i);
            else
                m.body = test::typedStreamBody("body " + std::to_string(i));
            db.AddMessage(m);
        }
    }
    ASSERT_EQ(rebuild(), RebuildResult::Listed) << testing::PrintToString(log);
    ASSERT_EQ(store.MessageLists.size(), 1u);
    const MessageList& messages = store.MessageLists[0];
    ASSERT_EQ(messages.size(), std::size_t(kMessages));
    // ASSERT stops at the first mismatch instead of reporting thousands of them.
    for (int i = 0; i < kMessages; ++i)
        ASSERT_EQ(messages[std::size_t(i)].Text,
                  (i % 1000 == 0 ? "text " : "body ") + std::to_string(i));
}

}  // namespace
}  // namespace quill
