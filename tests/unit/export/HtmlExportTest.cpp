// The web-page copy: pages read back by a strict HTML reader, their pictures on disk, nothing
// pointing out of the copy, every file owner-only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/Error.h"
#include "export/HtmlExport.h"
#include "tests/support/Files.h"
#include "tests/support/HtmlCheck.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using test::HtmlPage;

constexpr double kDay = 45000.0;  // a date in 2023
constexpr double kMinute = 1.0 / 1440.0;

std::vector<std::string> classesOf(const HtmlPage& page, std::string_view element) {
    std::vector<std::string> classes;
    for (const auto* e : page.all(element))
        if (e->attributes.contains("class")) classes.push_back(e->attributes.at("class"));
    return classes;
}

std::vector<std::string> textsOfClass(const HtmlPage& page, std::string_view cls) {
    std::vector<std::string> texts;
    for (const auto& e : page.elements)
        if (e.attributes.contains("class") && e.attributes.at("class") == cls)
            texts.push_back(e.text);
    return texts;
}

std::set<fs::path> filesUnder(const fs::path& root) {
    std::set<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root));
    return files;
}

class HtmlExportTest : public testing::Test {
protected:
    test::TempDir dir;
    fs::path out = dir.path() / "out";
    void SetUp() override { fs::create_directory(out); }
};

// A group conversation as the window shows it: sides, senders, dates after a pause; every text
// (the name, a message that is markup, control characters) stays text.
TEST_F(HtmlExportTest, APageShowsTheConversationAsTheWindowDoes) {
    HtmlConversation c{"Ada & <Co> \"quoted\"", {}};
    c.messages = {
        {"Bob", kDay, true, "<script>alert(1)</script>", {}},
        {"", kDay + 5 * kMinute, false, "see http://example.com/x.png & 'you'", {}},
        {"Eve", kDay + 30 * kMinute, true, "line one\nline two\x01\x7F", {}},
        {"", kDay + 30.5 * kMinute, false, "", {}},
    };
    const fs::path target = out / "Ada & Co.html";
    const HtmlExportResult result = WriteHtmlConversation(c, target, {});
    EXPECT_EQ(result.conversations, 1u);
    EXPECT_EQ(result.messages, 4u);

    EXPECT_EQ(test::checkHtmlFile(target, out), std::vector<std::string>{});
    const HtmlPage page = test::parseStrictHtml(test::readFile(target));
    EXPECT_TRUE(page.all("script").empty());
    EXPECT_EQ(page.all("title").at(0)->text, c.name);
    EXPECT_EQ(page.all("h1").at(0)->text, c.name);
    EXPECT_EQ(textsOfClass(page, "text"),
              (std::vector<std::string>{"<script>alert(1)</script>",
                                        "see http://example.com/x.png & 'you'",
                                        "line one\nline two\xEF\xBF\xBD\xEF\xBF\xBD"}));
    // Received on the left with their senders, sent on the right without one.
    EXPECT_EQ(
        classesOf(page, "div"),
        (std::vector<std::string>{"date", "msg in", "bubble", "sender", "msg out", "bubble", "date",
                                  "msg in", "bubble", "sender", "msg out", "bubble"}));
    EXPECT_EQ(textsOfClass(page, "sender"), (std::vector<std::string>{"Bob", "Eve"}));
    // A date above the first message and above the one after a pause of over 21 minutes.
    EXPECT_EQ(textsOfClass(page, "date"),
              (std::vector<std::string>{"Mar 15, 2023 0:00", "Mar 15, 2023 0:30"}));
    // The page refers to its own style sheet only, and says so to the browser.
    const auto meta = page.all("meta");
    bool policy = false;
    for (const auto* m : meta)
        if (m->attributes.contains("http-equiv"))
            policy = m->attributes.at("content").starts_with("default-src 'none';");
    EXPECT_TRUE(policy);
    EXPECT_EQ(page.all("link").at(0)->attributes.at("href"), "Ada%20%26%20Co_files/style.css");
    const std::string css = test::readFile(out / "Ada & Co_files" / "style.css");
    EXPECT_EQ(css.find("url("), std::string::npos);
    EXPECT_EQ(css.find("@import"), std::string::npos);

    EXPECT_THROW(WriteHtmlConversation(c, out / "page.txt", {}), Error);
}

// Pictures a browser shows are copied, HEIC ones converted, other files linked, missing ones
// named; names from the messages never lead out of the page's folder.
TEST_F(HtmlExportTest, PicturesAreCopiedOrConvertedAndEveryImgIsOnDisk) {
    const fs::path in = dir.path() / "in";
    fs::create_directory(in);
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "png bytes";
    const std::string jpeg = "\xFF\xD8\xFF\xE0 jpeg bytes";
    const std::string heic = std::string(
                                 "\0\0\0\x18"
                                 "ftypheic",
                                 12) +
                             "heic bytes";
    test::writeText(in / "a.png", png);
    test::writeText(in / "b.jpg", jpeg);
    test::writeText(in / "c.HEIC", heic);
    test::writeText(in / "bad.heic", heic + "bad");
    test::writeText(in / "voice.caf", "caff voice");
    test::writeText(in / "IMG_1.JPG", heic);  // named a JPEG, holding a HEIC
    test::writeText(in / "evil", png);

    HtmlConversation c{"Pictures", {}};
    c.messages = {
        {"",
         kDay,
         false,
         "look",
         {{"a.png", "image/png", in / "a.png"},
          {"b.jpg", "image/jpeg", in / "b.jpg"},
          {"c.HEIC", "image/heic", in / "c.HEIC"}}},
        {"",
         kDay,
         true,
         "",
         {{"bad.heic", "image/heic", in / "bad.heic"},
          {"Voice Note.caf", "audio/x-caf", in / "voice.caf"},
          {"IMG_1.JPG", "image/jpeg", in / "IMG_1.JPG"},
          {"../../evil.png", "image/png", in / "evil"},
          {"gone.jpg", "image/jpeg", std::nullopt},
          {"lost.jpg", "image/jpeg", in / "lost.jpg"}}},
    };
    std::set<fs::path> converted;
    std::mutex convertedLock;
    HtmlExportOptions options;
    options.toJpeg = [&](const fs::path& from, const fs::path& to) -> std::string {
        if (test::readFile(from).ends_with("bad")) return "damaged";
        const std::lock_guard lock(convertedLock);  // called on several threads
        converted.insert(from.filename());
        test::writeText(to, "\xFF\xD8\xFF converted");
        return {};
    };
    const fs::path target = out / "p.html";
    const HtmlExportResult result = WriteHtmlConversation(c, target, options);
    EXPECT_EQ(result.pictures, 5u);
    EXPECT_EQ(result.converted, 2u);
    EXPECT_EQ(result.files, 2u);  // the voice note, and the HEIC that did not convert
    EXPECT_EQ(result.missing, 2u);
    EXPECT_EQ(result.problems, std::vector<std::string>{"bad.heic: damaged"});
    EXPECT_EQ(converted, (std::set<fs::path>{"c.HEIC", "IMG_1.JPG"}));

    EXPECT_EQ(test::checkHtmlFile(target, out), std::vector<std::string>{});
    const HtmlPage page = test::parseStrictHtml(test::readFile(target));
    std::vector<std::string> alts, sources;
    for (const auto* img : page.all("img")) {
        alts.push_back(img->attributes.at("alt"));
        sources.push_back(img->attributes.at("src"));
    }
    EXPECT_EQ(alts, (std::vector<std::string>{"a.png", "b.jpg", "c.HEIC", "IMG_1.JPG",
                                              "../../evil.png"}));
    EXPECT_EQ(test::readFile(out / sources[0]), png);
    EXPECT_EQ(test::readFile(out / sources[1]), jpeg);
    EXPECT_TRUE(sources[2].ends_with(".jpg")) << sources[2];
    EXPECT_TRUE(sources[3].ends_with(".jpg")) << sources[3];
    EXPECT_EQ(test::readFile(out / sources[4]), png);
    // Everything written lies in the page's folder, under names of its own.
    EXPECT_EQ(filesUnder(out),
              (std::set<fs::path>{"p.html", "p_files/style.css", "p_files/0001-a.png",
                                  "p_files/0002-b.jpg", "p_files/0003-c.jpg",
                                  "p_files/0004-bad.heic", "p_files/0005-Voice_Note.caf",
                                  "p_files/0006-IMG_1.jpg", "p_files/0007-_.._evil.png"}));
    const std::string text = page.text;
    EXPECT_NE(text.find("gone.jpg (not in the backup)"), std::string::npos);
    EXPECT_NE(text.find("bad.heic (a picture that cannot be shown here)"), std::string::npos);

    // Without a converter a HEIC picture is kept as a file to open.
    const HtmlExportResult plain = WriteHtmlConversation(c, out / "q.html", {});
    EXPECT_EQ(plain.converted, 0u);
    EXPECT_EQ(plain.pictures, 3u);
    EXPECT_EQ(plain.files, 4u);
    EXPECT_EQ(test::checkHtmlFile(out / "q.html", out), std::vector<std::string>{});
}

// Each attachment stands where its marker stood in the text, as in the window's bubbles; the
// markers are not shown, every run of text is escaped, and unmarked attachments follow.
TEST_F(HtmlExportTest, AttachmentsStandWhereTheirMarkersStoodInTheText) {
    const fs::path picture = dir.path() / "a.png";
    test::writeText(picture, std::string("\x89PNG\r\n\x1A\n", 8) + "png");
    HtmlConversation c{"Places", {}};
    c.messages = {{"",
                   kDay,
                   true,
                   "<b>before</b> [Attachment: a.png]\nmiddle [Attachment: gone.jpg]\n"
                   "<script>alert(1)</script>",
                   {{"a.png", "image/png", picture, "[Attachment: a.png]"},
                    {"gone.jpg", "image/jpeg", std::nullopt, "[Attachment: gone.jpg]"},
                    {"late.png", "image/png", picture, {}}}}};
    const fs::path target = out / "p.html";
    WriteHtmlConversation(c, target, {});
    EXPECT_EQ(test::checkHtmlFile(target, out), std::vector<std::string>{});
    const std::string html = test::readFile(target);
    const HtmlPage page = test::parseStrictHtml(html);
    EXPECT_EQ(page.text.find("[Attachment"), std::string::npos) << page.text;
    EXPECT_NE(page.text.find("<script>alert(1)</script>"), std::string::npos);
    EXPECT_EQ(page.all("script").size(), 0u);
    std::vector<std::size_t> at;
    for (const char* piece : {"&lt;b&gt;before&lt;/b&gt;</p>", "alt=\"a.png\"", ">middle</p>",
                              "gone.jpg</span>", "&lt;script&gt;", "alt=\"late.png\""})
        at.push_back(html.find(piece));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()) && at.back() != std::string::npos) << html;
}

// All conversations: an index of every conversation, each on a page of its own however alike
// or odd their names, every page and folder owner-only.
TEST_F(HtmlExportTest, TheIndexListsEveryConversationOnItsOwnPage) {
    const fs::path picture = dir.path() / "pic.png";
    test::writeText(picture, std::string("\x89PNG\r\n\x1A\n", 8));
    const std::vector<HtmlConversation> conversations = {
        {"Ada Lovelace", {{"", kDay, true, "hi", {{"pic.png", "image/png", picture}}}}},
        {"Ada Lovelace", {{"", kDay + 1, false, "the other Ada", {}}}},
        {"../../etc/passwd <b>", {}},
        {"", {{"", kDay + 2, true, "no name", {}}}},
    };
    const fs::path index = out / "index.html";
    const HtmlExportResult result = WriteHtmlExport(
        conversations.size(), [&](std::size_t i) { return conversations.at(i); }, index, {});
    EXPECT_EQ(result.conversations, 4u);
    EXPECT_EQ(result.messages, 3u);

    EXPECT_EQ(test::checkHtmlFile(index, out), std::vector<std::string>{});
    const HtmlPage page = test::parseStrictHtml(test::readFile(index));
    std::set<std::string> pages;
    std::vector<std::string> names;
    for (const auto* a : page.all("a"))
        pages.insert(a->attributes.at("href"));
    for (const auto& name : textsOfClass(page, "name"))
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Ada Lovelace", "Ada Lovelace",
                                               "../../etc/passwd <b>", ""}));
    ASSERT_EQ(pages.size(), 4u);
    for (const std::string& p : pages) {
        EXPECT_TRUE(p.starts_with("index_files/")) << p;
        EXPECT_EQ(test::checkHtmlFile(out / p, out), std::vector<std::string>{}) << p;
    }

    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        if (entry.path() == out || entry.path().parent_path() == dir.path()) continue;
        EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << entry.path();
    }

    // None at all: an index that says so.
    const HtmlExportResult none =
        WriteHtmlExport(0, [](std::size_t) { return HtmlConversation{}; }, out / "none.html", {});
    EXPECT_EQ(none.conversations, 0u);
    EXPECT_EQ(test::checkHtmlFile(out / "none.html", out), std::vector<std::string>{});
    EXPECT_NE(test::readFile(out / "none.html").find("No conversations"), std::string::npos);
}

// The model of today's conversations: sides from the flags, senders of received group messages,
// attachments from the resolver; one conversation by name or none.
TEST_F(HtmlExportTest, TheStoreGivesTheModel) {
    MessageStore store;
    auto item = [&](std::string_view text, std::string_view flags, double date,
                    std::string_view sender) {
        TMSGItem m;
        m.Text = store.OwnText(std::string(text));
        m.Flags = store.OwnText(std::string(flags));
        m.Date = date;
        m.Sender = store.OwnText(std::string(sender));
        return m;
    };
    TMSGItem summary;
    summary.Name = "Book club";
    store.ConversationIndex.Add("chat1", summary);
    store.MessageLists.push_back({item("hello", "2", kDay, "Bob"), item("hi", "3", kDay + 1, ""),
                                  item("[Attachment: a.png]", "", kDay + 2, "")});
    summary.Name = "Grace";
    store.ConversationIndex.Add("2", summary);
    store.MessageLists.push_back({item("one", "2", kDay, "")});

    std::vector<std::pair<std::size_t, std::size_t>> asked;
    const HtmlConversation c = HtmlConversationOf(
        store, 0, [&](std::size_t conversation, std::size_t message, const TMSGItem& m) {
            asked.emplace_back(conversation, message);
            if (m.Text.starts_with("[Attachment"))
                return std::vector<HtmlAttachment>{{"a.png", "image/png", {}}};
            return std::vector<HtmlAttachment>{};
        });
    EXPECT_EQ(c.name, "Book club");
    ASSERT_EQ(c.messages.size(), 3u);
    EXPECT_TRUE(c.messages[0].received);
    EXPECT_EQ(c.messages[0].sender, "Bob");
    EXPECT_FALSE(c.messages[1].received);
    EXPECT_FALSE(c.messages[2].received);  // empty flags: sent, as the window takes them
    EXPECT_EQ(c.messages[1].date, kDay + 1);
    EXPECT_EQ(c.messages[1].text, "hi");
    EXPECT_EQ(c.messages[2].attachments.size(), 1u);
    EXPECT_EQ(asked, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}, {0, 1}, {0, 2}}));

    EXPECT_EQ(WriteHtmlExportFromStore(store, "Grace", out / "g.html", {}).messages, 1u);
    EXPECT_EQ(WriteHtmlExportFromStore(store, "Nobody", out / "n.html", {}).conversations, 0u);
    EXPECT_FALSE(fs::exists(out / "n.html"));
    EXPECT_EQ(WriteHtmlExportFromStore(store, kAllPersonKey, out / "all.html", {}).messages, 4u);
    EXPECT_EQ(test::checkHtmlFile(out / "all.html", out), std::vector<std::string>{});
}

}  // namespace
}  // namespace quill
