// Finding things in the window: the search field over a conversation view on a bare window,
// the results, the opening of a result, the next match in a conversation, the list's order and
// going to a date.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Settings.h"
#include "store/ConversationView.h"
#include "store/MessageSearch.h"
#include "store/QuillSMSindexpanel.h"
#include "store/QuillSMSpanel.h"
#include "tests/support/SampleDatabases.h"
#include "widgets/LumScrollBox.h"
#include "widgets/QVTButtonList.h"
#include "widgets/SkinPanel.h"
#include "widgets/StatusLine.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kT0 = 1'700'000'000;
constexpr std::int64_t kDay = 86'400;

class MessageSearchInWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        window_.setGeometry(0, 0, 706, 476);
        header_ = new TSkinPanel(&window_);
        header_->setGeometry(218, 43, 480, 45);
        notifier_ = new TSkinPanel(&window_);
        notifier_->setFocusPolicy(Qt::StrongFocus);
        const LogSink log = [this](const std::string& entry) { logged_.push_back(entry); };
        status_ = std::make_unique<StatusLine>(notifier_, log);
        view_ = std::make_unique<ConversationView>(&window_, header_, notifier_, *status_, busy_,
                                                   log, OpenMode::CreateIfMissing, ":",
                                                   ConversationView::Hooks{});
        search_ = std::make_unique<MessageSearch>(&window_, header_, notifier_, *view_, *status_,
                                                  log, ":");
        window_.show();
        test::createAddressBook(file("sab.orb").string(), {{1, "Zoë", "Adams", {"5550100"}},
                                                           {2, "Bob", "Café", {"5550101"}}});
    }
    void TearDown() override {
        search_.reset();
        view_.reset();
        EXPECT_TRUE(logged_.empty()) << logged_.front();
    }

    fs::path file(const char* name) const { return fs::path(dir_.path().toStdString()) / name; }
    // Reads the messages and waits for the search's index of them.
    void list(const std::vector<test::SampleMessage>& messages) {
        fs::remove(file("sdb.orb"));
        test::createMessageDatabase(file("sdb.orb").string(), messages);
        view_->GenerateSMSIndexPanel(file("sdb.orb"), file("sab.orb"));
        ASSERT_TRUE(QTest::qWaitFor([this] { return search_->IndexReady(); }, 20000));
    }
    void searchFor(const QString& text) {
        search_->SetSearchText(text);
        ASSERT_TRUE(QTest::qWaitFor([this] { return search_->SearchDone(); }, 20000));
    }
    std::size_t conversationOf(const std::string& name) const {
        const ConversationList& index = view_->Store().ConversationIndex;
        for (std::size_t c = 0; c < index.Count(); ++c)
            if (index[c].Summary.Name == name) return c;
        ADD_FAILURE() << "no conversation " << name;
        return 0;
    }
    // What each row shows: the name, and the text matched.
    std::vector<std::pair<std::string, std::string>> rows() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const SearchResultRow* row : search_->Rows())
            out.emplace_back(row->texts().name.toStdString(), row->MatchedText().toStdString());
        return out;
    }
    // The marked bubble: its message, and whether it is on view on the page shown.
    std::optional<std::size_t> markedOnView() const {
        const auto marked = view_->MarkedMessage();
        TLumScrollBox* page = view_->PageOnView();
        if (!marked || !page) return std::nullopt;
        for (auto* bubble : ConversationView::pageContent(page)->findChildren<TQuillSMSPanel*>(
                 Qt::FindDirectChildrenOnly))
            if (bubble->property("Message").toULongLong() == *marked) {
                const int top = bubble->y() - page->verticalScrollBar()->value();
                if (top >= 0 && top < page->viewport()->height()) return marked;
            }
        return std::nullopt;
    }

    std::vector<test::SampleMessage> cafeMessages() const {
        return {{"5550100", kT0, "Let's meet at the café", 2},
                {"5550101", kT0 + 30, "nothing here", 2},
                {"5550100", kT0 + 2 * kDay, "ok", 3},
                {"5550100", kT0 + 5 * kDay, "see you at the CAFE\nat noon", 2},
                {"5550102", kT0 + 6 * kDay, "café au lait?", 3}};
    }

    QTemporaryDir dir_;
    QWidget window_;
    TSkinPanel* header_ = nullptr;
    TSkinPanel* notifier_ = nullptr;
    std::unique_ptr<StatusLine> status_;
    BusyState busy_;
    std::unique_ptr<ConversationView> view_;
    std::unique_ptr<MessageSearch> search_;
    std::vector<std::string> logged_;
};

TEST_F(MessageSearchInWindow, ListsNamesFirstThenMessagesNewestFirstAndSaysWhenNothingIsFound) {
    list(cafeMessages());
    EXPECT_FALSE(search_->Field()->isHidden());
    searchFor("cafe");
    EXPECT_TRUE(search_->Results()->isVisible());
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{{"Bob Café", "Café"},
                                                                        {"5550102", "café"},
                                                                        {"Zoë Adams", "CAFE"},
                                                                        {"Zoë Adams", "café"}}));
    EXPECT_FALSE(search_->Rows()[0]->Message());
    EXPECT_EQ(search_->MessagesFound(), 3u);
    EXPECT_TRUE(search_->EmptyText().isEmpty());
    EXPECT_EQ(status_->NotifierText(), "3 messages found");

    // Each key starts over; a text found nowhere says so, and no text hides the results.
    searchFor("cafe x");
    EXPECT_TRUE(search_->Rows().empty());
    EXPECT_EQ(search_->EmptyText(), QStringLiteral("Nothing found for \u201Ccafe x\u201D"));
    searchFor("  ");
    EXPECT_FALSE(search_->Results()->isVisible());
    EXPECT_TRUE(search_->EmptyText().isEmpty());
}

TEST_F(MessageSearchInWindow, ANewReadOutOrAListThatGoesTakesTheSearchAway) {
    list(cafeMessages());
    searchFor("cafe");
    ASSERT_EQ(search_->Rows().size(), 4u);
    // The next read-out takes the search and its results away, and answers from its own index.
    list({{"5550199", kT0, "no coffee", 2}, {"5550199", kT0 + 60, "one cafe", 2}});
    EXPECT_TRUE(search_->Field()->text().isEmpty());
    EXPECT_FALSE(search_->Results()->isVisible());
    searchFor("cafe");
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{{"5550199", "cafe"}}));

    // So does a list whose source goes away; the header offers no search until the next one.
    view_->FreeBasePanelComponent();
    EXPECT_TRUE(search_->Field()->text().isEmpty());
    EXPECT_FALSE(search_->Results()->isVisible());
    EXPECT_TRUE(search_->Field()->isHidden());
}

TEST_F(MessageSearchInWindow, AResultOpensItsConversationAtItsPageScrolledToTheMarkedBubble) {
    // One conversation of several pages, the word deep in it, and another one.
    std::vector<test::SampleMessage> messages;
    for (int i = 0; i < 1200; ++i)
        messages.push_back(
            {"5550100", kT0 + i * 60,
             i == 1100 ? std::string("the needle is here") : "hay " + std::to_string(i), 2});
    messages.push_back({"5550101", kT0 - 60, "another needle", 3});
    list(messages);
    searchFor("needle");
    ASSERT_EQ(search_->Rows().size(), 2u);

    // Enter opens the selected row, the first.
    search_->FocusField();
    QTest::keyClick(search_->Field(), Qt::Key_Return);
    EXPECT_EQ(view_->OpenConversationIndex(), conversationOf("Zoë Adams"));
    ASSERT_GE(view_->extraPages().size(), 1u);
    EXPECT_NE(view_->PageOnView(), view_->BasePanel());
    EXPECT_EQ(markedOnView(), 1100u);
    EXPECT_FALSE(search_->Results()->isVisible());

    // Back: the results again; a click on the other row opens that conversation.
    view_->BackToList();
    EXPECT_TRUE(search_->Results()->isVisible());
    SearchResultRow* other = search_->Rows().at(1);
    QTest::mouseClick(other, Qt::LeftButton, Qt::NoModifier, other->rect().center());
    EXPECT_EQ(view_->OpenConversationIndex(), conversationOf("Bob Café"));
    EXPECT_EQ(markedOnView(), 0u);
}

TEST_F(MessageSearchInWindow, NextAndPreviousMatchGoRoundTheConversationOnView) {
    list(cafeMessages());
    search_->FindNextInConversation();  // nothing on view: nothing happens
    searchFor("cafe");
    view_->OpenConversationAt(conversationOf("Zoë Adams"));
    ASSERT_TRUE(view_->OpenConversationIndex());

    QTest::mouseClick(search_->NextButton(), Qt::LeftButton);
    EXPECT_EQ(markedOnView(), 0u);
    search_->FindNextInConversation();
    EXPECT_EQ(markedOnView(), 2u);
    search_->FindNextInConversation();  // round past the end
    EXPECT_EQ(markedOnView(), 0u);
    QTest::mouseClick(search_->PreviousButton(), Qt::LeftButton);
    EXPECT_EQ(markedOnView(), 2u);

    searchFor("tea");
    search_->FindNextInConversation();
    EXPECT_EQ(view_->MarkedMessage(), 2u);
    EXPECT_EQ(status_->NotifierText(), "Not found in this conversation");
}

TEST_F(MessageSearchInWindow, EscapeClearsTheFieldAndGivesTheFocusBack) {
    list(cafeMessages());
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    search_->FocusField();
    ASSERT_TRUE(search_->Field()->hasFocus());
    QTest::keyClicks(search_->Field(), "cafe");
    ASSERT_TRUE(QTest::qWaitFor([this] { return search_->SearchDone(); }, 20000));
    EXPECT_EQ(search_->Rows().size(), 4u);
    EXPECT_EQ(search_->Field()->text(), "cafe");  // typed as it is

    QTest::keyClick(search_->Field(), Qt::Key_Escape);
    EXPECT_TRUE(search_->Field()->text().isEmpty());
    EXPECT_FALSE(search_->Results()->isVisible());
    EXPECT_TRUE(notifier_->hasFocus());

    // Ctrl+F anywhere in the window takes the focus to the field.
    QTest::keyClick(&window_, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(search_->Field()->hasFocus());
}

TEST_F(MessageSearchInWindow, TheListsOrderIsChosenAndRememberedWhileTheStoreKeepsItsOwn) {
    list({{"5550101", kT0, "b", 2}, {"5550102", kT0 + 90, "c", 2}, {"5550100", kT0 + 30, "a", 2}});
    const auto shownOrder = [this] {
        auto entries = ConversationView::pageContent(view_->BasePanel())
                           ->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly);
        std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
        std::vector<std::string> names;
        for (auto* entry : entries)
            names.push_back(entry->texts().name.toStdString());
        return names;
    };
    const std::vector<std::string> stored{"Bob Café", "5550102", "Zoë Adams"};
    EXPECT_EQ(shownOrder(), stored);
    search_->ChooseOrder(ConversationOrder::Recent);
    EXPECT_EQ(shownOrder(), (std::vector<std::string>{"5550102", "Zoë Adams", "Bob Café"}));
    search_->ChooseOrder(ConversationOrder::Name);
    EXPECT_EQ(shownOrder(), (std::vector<std::string>{"5550102", "Bob Café", "Zoë Adams"}));
    EXPECT_TRUE(search_->OrderButton()->Caption().startsWith("Name"));
    EXPECT_EQ(view_->Store().ConversationIndex[0].Summary.Name, "Bob Café");

    // Remembered, and a new read-out is listed in it.
    SettingsStore settings(QString::fromStdString(file("settings.ini").string()));
    search_->WriteSettings(settings);
    search_->ChooseOrder(ConversationOrder::AsStored);
    search_->ReadSettings(settings);
    EXPECT_EQ(view_->ListOrder(), ConversationOrder::Name);
    list({{"5550101", kT0, "b", 2}, {"5550100", kT0 + 30, "a", 2}});
    EXPECT_EQ(shownOrder(), (std::vector<std::string>{"Bob Café", "Zoë Adams"}));
}

TEST_F(MessageSearchInWindow, GoingToADateShowsTheFirstMessageOnOrAfterIt) {
    list(cafeMessages());
    view_->OpenConversationAt(conversationOf("Zoë Adams"));
    const auto dayOf = [](std::int64_t t) { return QDateTime::fromSecsSinceEpoch(t).date(); };
    const struct {
        QDate day;
        std::optional<std::size_t> shown;
    } cases[] = {
        {dayOf(kT0).addDays(-30), 0},
        {dayOf(kT0 + 2 * kDay), 1},
        {dayOf(kT0 + 3 * kDay), 2},
        {dayOf(kT0 + 9 * kDay), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day.toString(Qt::ISODate).toStdString());
        search_->AskDate = [&] { return std::optional(c.day); };
        search_->GoToDate();
        if (c.shown) {
            EXPECT_EQ(markedOnView(), c.shown);
        } else {
            EXPECT_TRUE(status_->NotifierText().startsWith("No message on or after"));
        }
    }
}

}  // namespace
}  // namespace quill
