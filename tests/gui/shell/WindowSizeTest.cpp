// The window grows: resized from its frame, maximised from its title area, its parts stretched
// and its place kept with the settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <filesystem>

#include "export/CopyFlow.h"
#include "export/CopyOptionsPanel.h"
#include "shell/FrmMain.h"
#include "shell/WindowPlace.h"
#include "store/QuillSMSindexpanel.h"
#include "store/QuillSMSpanel.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/WindowTest.h"
#include "widgets/Button2.h"
#include "widgets/LumScrollBox.h"
#include "widgets/QVTButton.h"
#include "widgets/QVTButtonList.h"
#include "widgets/QVTButtonSmall.h"
#include "widgets/SkinPanel.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kStart = 1'700'000'000;

class WindowSize : public test::WindowTest {
protected:
    TFormMain& open() {
        makeWindow().show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
        return *form_;
    }
    void list(const std::vector<test::SampleMessage>& messages) {
        const std::string db = (work() / "sdb.orb").string();
        fs::remove(db);
        test::createMessageDatabase(db, messages);
        form_->Conversations().GenerateSMSIndexPanel(db, work() / "sab.orb");
    }
    QList<TQuillSMSIndexPanel*> entries() const {
        return ConversationView::pageContent(form_->Conversations().BasePanel())
            ->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly);
    }
    static QList<TQuillSMSPanel*> bubblesOn(TLumScrollBox* page) {
        return ConversationView::pageContent(page)->findChildren<TQuillSMSPanel*>(
            Qt::FindDirectChildrenOnly);
    }
    // Every part's place, to compare two sizes of the window.
    std::vector<QRect> places() const {
        TFormMain& f = *form_;
        return {f.XP_ButtonSmall1->geometry(),
                f.XP_ButtonSmall3->geometry(),
                f.Notifier->geometry(),
                f.Label3->geometry(),
                f.ScrollBoxForTree->geometry(),
                f.ButtonWebSite->geometry(),
                f.TopPanel->geometry(),
                f.Conversations().BasePanelParent()->geometry(),
                f.Conversations().BasePanel()->geometry(),
                f.Copy().PanelOption()->geometry(),
                f.Copy().ButtonCopySMS()->geometry()};
    }
};

std::string longText() {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "word" + std::to_string(i) + " ";
    return text;
}

TEST_F(WindowSize, StretchesItsPartsAndRewrapsTheBubblesAndComesBackAsItWas) {
    TFormMain& form = open();
    EXPECT_EQ(form.minimumSize(), QSize(706, 476));
    std::vector<test::SampleMessage> messages;
    for (int i = 0; i < 4; ++i)
        messages.push_back({"5550100", kStart + 60 * i, i % 2 ? "short" : longText(), i % 2 + 2});
    list(messages);
    const std::vector<QRect> small = places();
    form.SMSIndexClick(entries().at(0));
    const auto bubbles = bubblesOn(form.Conversations().BasePanel());
    ASSERT_EQ(bubbles.size(), 4);
    std::vector<QRect> smallBubbles;
    for (auto* b : bubbles)
        smallBubbles.push_back(b->geometry());

    form.resize(1280, 800);
    QApplication::processEvents();
    const int dx = 1280 - 706, dy = 800 - 476;
    EXPECT_EQ(form.XP_ButtonSmall3->geometry(), QRect(664 + dx, 10, 18, 18));
    EXPECT_EQ(form.Label3->pos(), QPoint(562 + dx, 442 + dy));
    EXPECT_EQ(form.ScrollBoxForTree->geometry(), QRect(6, 65, 211, 352 + dy));
    EXPECT_EQ(form.ButtonWebSite->pos(), QPoint(69, 428 + dy));
    EXPECT_EQ(form.TopPanel->geometry(), QRect(218, 43, 480 + dx, 45));
    EXPECT_EQ(form.Conversations().BasePanelParent()->geometry(),
              QRect(218, 88, 480 + dx, 333 + dy));
    EXPECT_EQ(form.Conversations().BasePanel()->size(), QSize(480 + dx, 333 + dy));
    const TButton2* copy = form.Copy().ButtonCopySMS();
    EXPECT_EQ(copy->geometry().right(), form.TopPanel->width() - 11);
    EXPECT_TRUE(form.mask().contains(QPoint(640, 799 - 2)));
    EXPECT_FALSE(form.mask().contains(QPoint(1279, 799)));
    // The bubbles: the long text rewrapped to fewer lines within 70% of the area, the sent
    // ones still at the right edge, the column stacked again 10 pixels apart.
    const int area = 480 + dx;
    int y = 10;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const TQuillSMSPanel* b = bubbles[i];
        EXPECT_EQ(b->width(), 482 + dx);
        EXPECT_EQ(b->y(), y);
        y += b->height() + 10;
        const BubbleLayout& l = b->layout();
        const int bubbleWidth = l.slices[8].right - l.slices[0].left;
        EXPECT_LE(bubbleWidth, area * 7 / 10 + 2);
        if (b->SMSDirection() == sdOUT) {
            EXPECT_EQ(l.slices[8].right, 454 + dx);
        }
    }
    EXPECT_LT(bubbles[0]->height(), smallBubbles[0].height());
    EXPECT_GT(bubbles[0]->layout().textRect.right - bubbles[0]->layout().textRect.left, 300);

    // Back at the smallest size, everything is where and as it was.
    form.Button1OnClick();
    form.resize(706, 476);
    QApplication::processEvents();
    EXPECT_EQ(places(), small);
    for (auto* entry : entries())
        EXPECT_EQ(entry->width(), kIndexPanelWidth);
    form.SMSIndexClick(entries().at(0));
    const auto again = bubblesOn(form.Conversations().BasePanel());
    ASSERT_EQ(again.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(again[i]->geometry(), smallBubbles[i]) << i;
}

TEST_F(WindowSize, APageHoldsTheSameMessagesAtAnySizeAndThePagerFollows) {
    TFormMain& form = open();
    std::vector<test::SampleMessage> messages;
    for (int i = 0; i < 1400; ++i)
        messages.push_back({"5550100", kStart + 60 * i, i % 3 ? "ok" : longText(), 2});
    list(messages);
    form.SMSIndexClick(entries().at(0));
    const auto& pages = form.Conversations().extraPages();
    ASSERT_GE(pages.size(), 1u);
    std::vector<qsizetype> counts{bubblesOn(form.Conversations().BasePanel()).size()};
    for (const auto& page : pages)
        counts.push_back(bubblesOn(page).size());
    form.resize(1920, 1080);
    QApplication::processEvents();
    std::vector<qsizetype> after{bubblesOn(form.Conversations().BasePanel()).size()};
    for (const auto& page : pages) {
        after.push_back(bubblesOn(page).size());
        EXPECT_EQ(page->size(), form.Conversations().BasePanel()->size());
    }
    EXPECT_EQ(after, counts);
    const auto& buttons = form.Conversations().pageButtons();
    ASSERT_FALSE(buttons.empty());
    EXPECT_EQ(buttons.front()->y(), 88 + 333 + (1080 - 476) + 1);
}

// A press on the frame's edges and corners resizes the window (here by the window itself, as
// on X11), never below its smallest size; the title area's double click maximises it.
TEST_F(WindowSize, ResizesFromTheFrameAndMaximisesFromTheTitleArea) {
    TFormMain& form = open();
    std::vector<Qt::Edges> asked;
    const auto systemResize = form.StartSystemResize;
    form.StartSystemResize = [&](Qt::Edges edges) {
        asked.push_back(edges);
        systemResize(edges);
    };
    struct Case {
        QPoint at;
        Qt::Edges edges;
    };
    const Case cases[] = {
        {{705, 475}, Qt::RightEdge | Qt::BottomEdge},
        {{0, 200}, Qt::LeftEdge},
        {{300, 474}, Qt::BottomEdge},
        {{2, 470}, Qt::LeftEdge | Qt::BottomEdge},
        {{703, 8}, Qt::RightEdge | Qt::TopEdge},
        {{300, 30}, {}},   // the title area: a move
        {{400, 462}, {}},  // the bottom band: a move
    };
    for (const Case& c : cases) {
        asked.clear();
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(c.at), form.mapToGlobal(QPointF(c.at)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        form.StartSystemMove = [] {};
        QApplication::sendEvent(&form, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(c.at),
                            form.mapToGlobal(QPointF(c.at)), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(form.windowHandle(), &release);
        if (c.edges)
            EXPECT_EQ(asked, std::vector<Qt::Edges>{c.edges}) << c.at.x() << "," << c.at.y();
        else
            EXPECT_TRUE(asked.empty()) << c.at.x() << "," << c.at.y();
    }

    // A drag of the lower right corner grows the window; dragged back past its smallest size
    // it stops there. The upper left corner keeps its place.
    QWindow* window = form.windowHandle();
    const QRect start = form.geometry();
    const auto move = [&](QPoint global) {
        QMouseEvent event(QEvent::MouseMove, QPointF(global - form.pos()), QPointF(global),
                          Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &event);
    };
    form.StartSystemResize = [&](Qt::Edges edges) { systemResize(edges); };
    QCursor::setPos(form.mapToGlobal(QPoint(705, 475)));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(705, 475),
                      form.mapToGlobal(QPointF(705, 475)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&form, &press);
    const QPoint corner = QCursor::pos();
    move(corner + QPoint(200, 100));
    EXPECT_EQ(form.geometry(), QRect(start.topLeft(), QSize(906, 576)));
    move(corner + QPoint(-300, -300));
    EXPECT_EQ(form.geometry(), QRect(start.topLeft(), QSize(706, 476)));
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(corner),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window, &release);
    move(corner + QPoint(200, 100));
    EXPECT_EQ(form.size(), QSize(706, 476));  // the drag ended with the release

    // A double click on the title area maximises; on a maximised window it restores.
    const QPoint title(150, 20);
    QTest::mouseDClick(&form, Qt::LeftButton, Qt::NoModifier, title);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.isMaximized(); }, 5000));
    EXPECT_TRUE(form.mask().isEmpty());
    QTest::mouseDClick(&form, Qt::LeftButton, Qt::NoModifier, title);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.isMaximized(); }, 5000));
    EXPECT_FALSE(form.mask().isEmpty());
}

TEST_F(WindowSize, RemembersItsPlaceSizeAndMaximisedState) {
    TFormMain& form = open();
    const QRect screen = form.screen()->availableGeometry();
    const QRect place(screen.left() + 20, screen.top() + 30, 750, 500);
    ASSERT_TRUE(screen.contains(place));
    form.setGeometry(place);
    QApplication::processEvents();
    form.close();
    TFormMain& again = open();
    EXPECT_EQ(again.geometry(), place);
    EXPECT_FALSE(again.isMaximized());
    again.showMaximized();
    QApplication::processEvents();
    again.close();
    TFormMain& third = open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return third.isMaximized(); }, 5000));
}

TEST(WindowPlace, OpensWhereItWasOrOnAScreenThatIsThere) {
    const QRect left(0, 0, 1920, 1080), right(1920, 0, 1280, 1024);
    const QSize least(706, 476);
    struct Case {
        const char* what;
        QRect saved;
        QList<QRect> screens;
        QRect expected;
    };
    const Case cases[] = {
        {"where it was", {100, 50, 900, 600}, {left}, {100, 50, 900, 600}},
        {"on the second screen", {2000, 100, 900, 600}, {left, right}, {2000, 100, 900, 600}},
        {"second screen gone: centred on the first",
         {2000, 100, 900, 600},
         {left},
         {510, 240, 900, 600}},
        {"hanging over the edge: pulled in", {1500, 900, 900, 600}, {left}, {1020, 480, 900, 600}},
        {"title above the screen: centred", {100, -200, 900, 600}, {left}, {510, 240, 900, 600}},
        {"larger than the screen: fitted", {0, 0, 2500, 1500}, {left}, {0, 0, 1920, 1080}},
        {"smaller than the smallest: the smallest",
         {100, 100, 300, 200},
         {left},
         {100, 100, 706, 476}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placeOnScreens(c.saved, c.screens, left, least, 42), c.expected) << c.what;
    EXPECT_EQ(parseWindowPlace("10,-20,900,600"), QRect(10, -20, 900, 600));
    for (const char* bad : {"", "1,2,3", "a,b,c,d", "1,2,0,5", "1,2,3,4,5"})
        EXPECT_EQ(parseWindowPlace(QString::fromLatin1(bad)), std::nullopt) << bad;
    EXPECT_EQ(parseWindowPlace(windowPlaceText(QRect(-5, 7, 800, 500))), QRect(-5, 7, 800, 500));
}

}  // namespace
}  // namespace quill
