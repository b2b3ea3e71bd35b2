// Finding messages: the folding of letter case, accents and white space, the index built from a
// read-out, the text around a match, and the list's orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "store/ConversationOrder.h"
#include "store/DateText.h"
#include "store/MessageReader.h"
#include "store/SearchFold.h"
#include "store/SearchIndex.h"
#include "tests/support/MessageSchemas.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

using test::ModernMessageDatabase;

constexpr std::int64_t kStart = 1752399960;  // 2025-07-13 09:46 UTC

// A read-out of the newer tables with three contacts, a named group chat, a reaction and an
// attachment; the messages are a minute apart in the order they are added.
class SearchTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedTimeZone zone{test::kBerlinRules};
    MessageStore store;
    SearchIndex index;

    void SetUp() override {
        const std::string sms = dir / "sms.db", book = dir / "ab.db";
        test::createAddressBook(book, {{1, "Ann", "Lee", {"+1 (555) 201-1234"}},
                                       {2, "Bo", "Chan", {"+1 555 300 7788"}},
                                       {3, "Zoë", "Ångström", {"+1 555 400 1111"}}});
        {
            ModernMessageDatabase db(sms);
            const auto ann = db.AddHandle("+15552011234"), bo = db.AddHandle("+15553007788"),
                       zoe = db.AddHandle("+15554001111");
            const auto annChat = db.AddChat("+15552011234", "", {ann});
            const auto boChat = db.AddChat("+15553007788", "", {bo});
            const auto zoeChat = db.AddChat("+15554001111", "", {zoe});
            const auto family = db.AddChat("chat42", "Family", {ann, bo});
            std::int64_t minute = 0;
            auto add = [&](std::int64_t handle, std::int64_t chat, std::string text,
                           ModernMessageDatabase::Message m = {}) {
                m.text = std::move(text);
                m.handle = handle;
                m.chat = chat;
                m.date = ModernMessageDatabase::Seconds(kStart + 60 * minute++);
                db.AddMessage(m);
            };
            add(ann, annChat, "Let's meet at the Café Central");
            add(bo, boChat, "CAFE later?");
            add(ann, annChat, "Uber to the airport");
            add(bo, boChat, "مَرْحَبًا يا صديقي");
            add(bo, boChat, "今日は東京に行きます ｶﾀｶﾅ");
            add(ann, annChat, "🎉 party at mine ❤️");
            add(bo, boChat, R"(100% sure_thing *really* "quoted" back\slash)");
            add(ann, annChat, "see you\r\nat the   station");
            add(bo, family, "Family dinner on Sunday");
            add(ann, annChat, "Loved \u201cLet's meet at the Caf\u00e9 Central\u201d",
                {.associatedType = 2000});  // a reaction
            add(ann, annChat, "\xEF\xBF\xBC", {.attachments = {"Holiday_Photo.HEIC"}});
            add(zoe, zoeChat, "Καλημέρα, ΟΔΟΣ Ёлка Straße");
            add(zoe, zoeChat, "decomposed Cafe\xCC\x81 here");
        }
        ASSERT_EQ(GenerateSMSIndexPanel(
                      store, sms, std::filesystem::path(book), [](auto&&) {}, OpenMode::ReadOnly),
                  RebuildResult::Listed);
        index = SearchIndex::Build(store);
    }

    const TMSGItem& message(const SearchHit& hit) const {
        return store.MessageLists.at(hit.Conversation).at(hit.Message);
    }
    std::vector<std::string> found(const std::string& query) const {
        std::vector<std::string> texts;
        for (const SearchHit& hit : index.FindAll(SearchQuery(query)))
            texts.emplace_back(message(hit).Text);
        return texts;
    }
    std::vector<std::string> namesFound(const std::string& query) const {
        std::vector<std::string> names;
        for (std::size_t c : index.MatchingConversations(SearchQuery(query)))
            names.push_back(store.ConversationIndex[c].Summary.Name);
        return names;
    }
};

TEST_F(SearchTest, FindsWhatTheUserMeansWhateverTheCaseAccentsScriptOrSigns) {
    const std::string central = "Let's meet at the Café Central", cafe = "CAFE later?",
                      decomposed = "decomposed Cafe\xCC\x81 here",
                      signs = R"(100% sure_thing *really* "quoted" back\slash)",
                      greek = "Καλημέρα, ΟΔΟΣ Ёлка Straße";
    struct Case {
        std::string query;
        std::vector<std::string> found;  // newest first
    };
    const std::vector<Case> cases = {
        {"cafe", {decomposed, cafe, central}},  // letter case, and the accent either way
        {"CAFÉ", {decomposed, cafe, central}},
        {"über", {"Uber to the airport"}},  // an accent in the query finds a plain letter
        {"مرحبا", {"مَرْحَبًا يا صديقي"}},      // Arabic, its vowel points left aside
        {"صديقي", {"مَرْحَبًا يا صديقي"}},
        {"東京", {"今日は東京に行きます ｶﾀｶﾅ"}},  // Japanese; half-width kana as full-width
        {"カタカナ", {"今日は東京に行きます ｶﾀｶﾅ"}},
        {"が", {}},  // a voiced kana is not its plain one
        {"🎉", {"🎉 party at mine ❤️"}},
        {"\u2764",
         {"🎉 party at mine ❤️"}},  // with or without the emoji's variation selector
        {"καλημερα", {greek}},            // Greek accents and case
        {"οδος", {greek}},                // final and capital sigma
        {"елка", {greek}},                // Cyrillic ё
        {"STRASSE", {greek}},             // ß
        {"100%", {signs}},                // signs are themselves, never wildcards
        {"%", {signs}},
        {"s%e", {}},
        {"_", {"[Attachment: Holiday_Photo.HEIC]", signs}},
        {"sure_t", {signs}},
        {"100_", {}},
        {"*really*", {signs}},
        {"*ly", {}},
        {"\"quoted\"", {signs}},
        {"back\\slash", {signs}},
        {"\\", {signs}},
        {"you at the station", {"see you\r\nat the   station"}},  // across a line break
        {"you\nat", {"see you\r\nat the   station"}},
        {"family dinner", {"Family dinner on Sunday"}},  // a group chat's message
        {"central", {central}},                          // the reaction is never found
        {"loved", {}},
        {"holiday_photo.heic", {"[Attachment: Holiday_Photo.HEIC]"}},  // attachment names
        {"zoe", {}},  // a name is not a message's text
        {"   ", {}},  // nothing to look for finds nothing
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(found(c.query), c.found) << c.query;
        // The command line matches each message as it reads it: the same messages.
        const SearchQuery query(c.query);
        std::size_t matches = 0;
        for (const MessageList& list : store.MessageLists)
            matches += std::size_t(std::count_if(list.begin(), list.end(), [&](const TMSGItem& m) {
                return query.Matches(m.Text);
            }));
        EXPECT_EQ(matches, c.found.size()) << c.query;
    }
}

TEST_F(SearchTest, NamesMatchNewestFirstAndGroupMessagesKnowTheirSender) {
    EXPECT_EQ(namesFound("zoe angstrom"), std::vector<std::string>{"Zoë Ångström"});
    EXPECT_EQ(namesFound("a"),
              (std::vector<std::string>{"Zoë Ångström", "Ann Lee", "Family", "Bo Chan"}));
    EXPECT_EQ(namesFound("family"), std::vector<std::string>{"Family"});
    EXPECT_TRUE(namesFound("%").empty());

    const SearchQuery dinner("dinner");
    const std::vector<SearchHit> hits = index.FindAll(dinner);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].Message, 0u);
    const SearchResult row = DescribeHit(store, dinner, hits[0]);
    EXPECT_EQ(row.Key, "chat42");
    EXPECT_EQ(row.Name, "Family");
    EXPECT_EQ(row.Sender, "Bo Chan");
    EXPECT_EQ(DateText(row.Date, ":"), "Jul 13, 2025 11:54");
    EXPECT_EQ(row.Snippet.Text, "Family dinner on Sunday");
    EXPECT_EQ(row.Snippet.Match, (TextRange{7, 13}));
}

TEST_F(SearchTest, HitsComeNewestFirstAFewAtATime) {
    const SearchQuery query("a");
    const std::vector<SearchHit> all = index.FindAll(query);
    ASSERT_GT(all.size(), 8u);
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_GT(all[i - 1].Date, all[i].Date);

    // Two hits at a time, and one byte of text at a time: the same hits in the same order,
    // none cut in two or given twice.
    for (std::size_t maxBytes : {std::size_t(SIZE_MAX), std::size_t(1)}) {
        SearchIndex::Run run = index.Search(query);
        std::vector<SearchHit> hits;
        double progress = 0;
        while (!run.Done()) {
            EXPECT_LE(run.Next(hits, 2, maxBytes), 2u);
            EXPECT_GE(run.Progress(), progress);
            progress = run.Progress();
        }
        EXPECT_EQ(progress, 1.0);
        EXPECT_EQ(hits, all);
    }
    EXPECT_TRUE(index.Search(SearchQuery(" ")).Done());
}

TEST_F(SearchTest, BuildingStopsWhenCancelled) {
    const std::atomic<bool> cancel{true};
    EXPECT_EQ(SearchIndex::Build(store, &cancel).MessageCount(), 0u);
    EXPECT_EQ(index.MessageCount(), 12u);  // every message but the reaction
}

TEST(SearchMatchTest, MarksTheMatchInTheTextAsItIs) {
    struct Case {
        std::string query, text;
        std::string match;  // the part of the text found
    };
    const std::vector<Case> cases = {
        {"cafe", "the Café Central", "Café"},
        {"cafe", "Cafe\xCC\x81!", "Cafe\xCC\x81"},  // with the accent that follows
        {"s", "Straße", "S"},
        {"ss", "Straße", "ß"},
        {"sse", "Straße", "ße"},
        {"you at", "see you\r\n  at noon", "you\r\n  at"},
        {"station", "  station  ", "station"},
        {"ｶﾅ", "カナ", "カナ"},
    };
    for (const Case& c : cases) {
        const auto range = SearchQuery(c.query).Find(c.text);
        ASSERT_TRUE(range) << c.query;
        EXPECT_EQ(c.text.substr(range->Begin, range->End - range->Begin), c.match) << c.query;
    }
    EXPECT_FALSE(SearchQuery("x").Find("Café"));
    EXPECT_FALSE(SearchQuery("").Find("Café"));
}

TEST(SearchMatchTest, SnippetIsOneLineAroundTheMatchCutAtWholeCharacters) {
    const std::string text = "Grüße\r\naus München, wir sehen uns am Bahnhof um acht";
    const auto range = SearchQuery("munchen").Find(text);
    ASSERT_TRUE(range);
    MatchSnippet s = SnippetAround(text, *range, 6, 8);
    EXPECT_EQ(s.Text, "…aus München, wir se…");
    EXPECT_EQ(s.Text.substr(s.Match.Begin, s.Match.End - s.Match.Begin), "München");
    s = SnippetAround(text, *range, 100, 100);
    EXPECT_EQ(s.Text, "Grüße aus München, wir sehen uns am Bahnhof um acht");
    // Control characters and line separators never reach the row.
    s = SnippetAround("a\x1b[31mb\u2028c\u0085d", {0, 1});
    EXPECT_EQ(s.Text, "a [31mb c d");
}

TEST(SearchFoldTest, FoldsEveryScriptTheSameWayInTextAndQuery) {
    EXPECT_EQ(FoldForSearch("  ÀÉÎ\tõü\u00A0\u2028ÇÑ  "), "aei ou cn");
    EXPECT_EQ(FoldForSearch("ＡＢＣ１"), "abc1");  // full-width forms
    EXPECT_EQ(FoldForSearch("soft\u00ADhy\u200Bphen"), "softhyphen");
    EXPECT_EQ(FoldForSearch("\xFF"
                            "a\xC3"),
              "\uFFFD"
              "a\uFFFD");                                     // bytes that are not UTF-8
    EXPECT_EQ(FoldForSearch(std::string("a\0b", 3)), "a b");  // no NUL ever comes out
    EXPECT_EQ(FoldForSearch("𝐀𝐁"), "ab");                     // above the first plane
    EXPECT_EQ(FoldForSearch("\U000E0041x"), "x");             // a tag character is ignorable
    EXPECT_EQ(FoldForSearch("\U00030001"), "\U00030001");     // beyond the table: as it is
    std::vector<std::uint32_t> origins;
    std::string out;
    FoldForSearch("É ß", out, &origins);
    EXPECT_EQ(out, "e ss");
    EXPECT_EQ(origins, (std::vector<std::uint32_t>{0, 2, 3, 3}));
}

TEST(SearchMatchTest, NextAndPreviousMatchInAConversationGoRound) {
    MessageList messages(5);
    const std::string texts[] = {"Café", "tea", "cafe", "water", "CAFE"};
    for (std::size_t i = 0; i < 5; ++i)
        messages[i].Text = texts[i];
    const SearchQuery cafe("café"), tea("tea");
    EXPECT_EQ(NextMatchIn(messages, cafe, 0), 2u);
    EXPECT_EQ(NextMatchIn(messages, cafe, 2), 4u);
    EXPECT_EQ(NextMatchIn(messages, cafe, 4), 0u);  // round past the end
    EXPECT_EQ(NextMatchIn(messages, cafe, 0, true), 4u);
    EXPECT_EQ(NextMatchIn(messages, cafe, 3, true), 2u);
    EXPECT_EQ(NextMatchIn(messages, tea, 1), 1u);  // the only one: itself
    EXPECT_EQ(NextMatchIn(messages, cafe, SIZE_MAX), 0u);
    EXPECT_EQ(NextMatchIn(messages, cafe, SIZE_MAX, true), 4u);
    EXPECT_FALSE(NextMatchIn(messages, SearchQuery("milk"), 0));
    EXPECT_FALSE(NextMatchIn({}, cafe, 0));

    const auto snippet = SnippetOfMatch(cafe, "at the CAFÉ now");
    ASSERT_TRUE(snippet);
    EXPECT_EQ(snippet->Text.substr(snippet->Match.Begin, snippet->Match.End - snippet->Match.Begin),
              "CAFÉ");
    EXPECT_FALSE(SnippetOfMatch(tea, "coffee"));
}

TEST(ConversationOrderTest, RecentNameAndAsStored) {
    ConversationList list;
    auto add = [&](std::string key, std::string name, double date) {
        TMSGItem summary;
        summary.Name = std::move(name);
        summary.Date = date;
        list.Add(std::move(key), summary);
    };
    add("1", "émile", 10);
    add("2", "Zoë", 30);
    add("3", "5551234", 20);
    add("4", "Anna", 30);
    add("5", "Emma", 5);
    using V = std::vector<std::size_t>;
    EXPECT_EQ(OrderConversations(list, ConversationOrder::AsStored), (V{0, 1, 2, 3, 4}));
    EXPECT_EQ(OrderConversations(list, ConversationOrder::Recent), (V{1, 3, 2, 0, 4}));
    EXPECT_EQ(OrderConversations(list, ConversationOrder::Name), (V{2, 3, 0, 4, 1}));
    for (auto order :
         {ConversationOrder::AsStored, ConversationOrder::Recent, ConversationOrder::Name})
        EXPECT_EQ(ConversationOrderFromName(ConversationOrderName(order)), order);
    EXPECT_EQ(ConversationOrderName(ConversationOrder::AsStored), "As stored");
    EXPECT_FALSE(ConversationOrderFromName("recent"));
}

TEST(ConversationOrderTest, FirstMessageOnOrAfterADate) {
    MessageList messages(4);
    for (std::size_t i = 0; i < messages.size(); ++i)
        messages[i].Date = 100.0 + double(i);  // days 100 to 103
    EXPECT_EQ(FirstMessageOnOrAfter(messages, 0.0), 0u);
    EXPECT_EQ(FirstMessageOnOrAfter(messages, 101.0), 1u);
    EXPECT_EQ(FirstMessageOnOrAfter(messages, 101.5), 2u);
    EXPECT_FALSE(FirstMessageOnOrAfter(messages, 103.5));
    EXPECT_FALSE(FirstMessageOnOrAfter({}, 0.0));
}

}  // namespace
}  // namespace quill
