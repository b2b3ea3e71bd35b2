#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDeadlineTimer>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <filesystem>

#include "export/ArchiveShelf.h"
#include "export/CopyFlow.h"
#include "export/CopyOptionsPanel.h"
#include "export/OrbxArchive.h"
#include "platform/Paths.h"
#include "shell/FrmMain.h"
#include "store/MessageSearch.h"
#include "store/QuillSMSindexpanel.h"
#include "store/QuillSMSpanel.h"
#include "tests/support/Files.h"
#include "tests/support/MessageSchemas.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/WindowTest.h"
#include "widgets/Button1.h"
#include "widgets/Button2.h"
#include "widgets/LumScrollBox.h"
#include "widgets/QVTButton.h"
#include "widgets/QVTButtonList.h"
#include "widgets/QVTButtonSmall.h"
#include "widgets/SkinArt.h"
#include "widgets/SkinPanel.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using test::SampleMessage;

constexpr std::int64_t kStart = 1'700'000'000;  // a moment in November 2023

// A main window over a private work folder and settings file.
class MainWindow : public test::WindowTest {
protected:
    TFormMain& open() {
        makeWindow().show();
        return *form_;
    }

    // Writes the messages and shows their conversations.
    void list(const std::vector<SampleMessage>& messages) {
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
    void clickEntry(qsizetype i) { form_->SMSIndexClick(entries().at(i)); }
    // A real click: press and release through the window.
    static void click(QWidget* control) {
        QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, control->rect().center());
    }

    // What the window shows on the screen, once its pending paints are done.
    QImage onScreen() const {
        QApplication::processEvents();
        return form_->screen()->grabWindow(form_->winId()).toImage();
    }
    // A point of the message area, in window coordinates.
    static QPoint inMessageArea(int x, int y) { return {218 + x, 88 + y}; }

    // Sends a wheel event with the given delta to a widget. (A wheel event from the platform that
    // a child leaves goes on to its parents, up to a page's viewport or the window: those are
    // the targets here.)
    static void wheel(QWidget* target, QPoint delta, Qt::ScrollPhase phase = Qt::NoScrollPhase) {
        const QPointF at(10, 10);
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), delta, Qt::NoButton,
                          Qt::NoModifier, phase, false);
        QApplication::sendEvent(target, &event);
    }

    // One conversation of `count` one-line messages a minute apart.
    static std::vector<SampleMessage> chat(int count, const std::string& address = "5550100") {
        std::vector<SampleMessage> messages;
        for (int i = 0; i < count; ++i)
            messages.push_back({address, kStart + 60 * i, "line " + std::to_string(i), 2});
        return messages;
    }
};

TEST_F(MainWindow, StartsWithoutSettingsAndWritesThemAtClose) {
    TFormMain& form = open();
    EXPECT_EQ(form.size(), QSize(706, 476));
    EXPECT_EQ(form.Caption(), "morwenquilletsms");
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(form.mask().contains(QPoint(0, 0)));
    EXPECT_FALSE(form.mask().contains(QPoint(705, 475)));
    EXPECT_TRUE(form.mask().contains(QPoint(353, 0)));
    EXPECT_TRUE(form.mask().contains(QPoint(8, 8)));
    EXPECT_EQ(form.Status().NotifierText(), "Waiting For iPhone");
    EXPECT_EQ(form.Label2->text(), "Morwen Quillet SMS");
    EXPECT_EQ(form.Label3->text(), kMakerWebAddress);
    EXPECT_EQ(form.ButtonWebSite->Caption(), "WebSite");
    EXPECT_TRUE(form.Notifier->hasFocus() || !form.isActiveWindow());
    // The layout: every component at its place.
    const std::pair<QWidget*, QRect> places[] = {
        {form.XP_ButtonSmall1, QRect(616, 10, 18, 18)},
        {form.XP_ButtonSmall2, QRect(640, 10, 18, 18)},
        {form.XP_ButtonSmall3, QRect(664, 10, 18, 18)},
        {form.Notifier, QRect(241, 4, 256, 20)},
        {form.Label3, QRect(562, 442, 132, 16)},
        {form.PanelSelect, QRect(6, 45, 65, 22)},
        {form.ScrollBoxForTree, QRect(6, 65, 211, 352)},
        {form.ButtonWebSite, QRect(69, 428, 76, 29)},
        {form.TopPanel, QRect(218, 43, 480, 45)},
        {form.Conversations().BasePanelParent(), QRect(218, 88, 480, 333)},
        {form.Conversations().BasePanel(), QRect(0, 0, 480, 333)},
        {form.Copy().PanelOption(), QRect(144, 80, 417, 289)},
    };
    for (const auto& [widget, place] : places)
        EXPECT_EQ(widget->geometry(), place) << widget->metaObject()->className();
    EXPECT_EQ(form.Label2->pos(), QPoint(8, 16));
    EXPECT_EQ(form.Conversations().ButtonMessages()->pos(), QPoint(6, 10));
    EXPECT_EQ(form.Conversations().ButtonMessages()->Caption(), " Messages");
    EXPECT_EQ(form.Copy().ButtonCopySMS()->geometry().top(), 10);
    EXPECT_EQ(form.Copy().ButtonCopySMS()->height(), 24);
    EXPECT_EQ(form.XP_ButtonSmall1->toolTip(), "Minimize");
    EXPECT_EQ(form.XP_ButtonSmall3->toolTip(), "Close");
    EXPECT_TRUE(form.Copy().PanelOption()->isHidden());
    EXPECT_EQ(form.Copy().PanelOption()->geometry(), QRect(144, 80, 417, 289));
    EXPECT_EQ(form.Copy().ButtonCopyOK()->geometry(), QRect(112, 255, 75, 24));
    EXPECT_EQ(form.Copy().ButtonCopyCancel()->geometry(), QRect(224, 255, 75, 24));
    EXPECT_TRUE(form.Conversations().ButtonMessages()->isHidden());
    EXPECT_FALSE(form.Device().DevicePresent());
    EXPECT_FALSE(form.Busy().IsBusy());
    EXPECT_FALSE(form.Device().BackupMovedAside());
    EXPECT_TRUE(form.Conversations().Store().SelectedPerson.empty());
    // Centred on the screen at its first showing.
    const QRect screen = form.screen()->geometry();
    EXPECT_EQ(form.pos(), QPoint(screen.left() + (screen.width() - 706) / 2,
                                 screen.top() + (screen.height() - 476) / 2));
    EXPECT_FALSE(form.Device().TimerSyncStart()->isActive());
    EXPECT_EQ(form.Device().TimerSyncStart()->interval(), 3000);
    ASSERT_NE(form.Device().BackupIndexList(), nullptr);

    const QString history = toQString(work()) + "/History/";
    EXPECT_EQ(form.Copy().SavePath(), history);
    EXPECT_TRUE(fs::is_directory(work() / "History"));
    EXPECT_EQ(form.Copy().SaveType(), "1");

    EXPECT_FALSE(QSettings(iniFile(), QSettings::IniFormat).contains("SP"));
    form.close();
    EXPECT_EQ(form.Device().BackupIndexList(), nullptr);
    QSettings stored(iniFile(), QSettings::IniFormat);
    EXPECT_EQ(stored.value("SP").toString(), history);
    EXPECT_EQ(stored.value("ST").toString(), "1");
}

// The databases unpacked from an archive are readable copies of what its password protects:
// they go at the end of the run, after the settings are written, and at the next start when a
// crash left them. The device's working files stay.
TEST_F(MainWindow, TheUnpackedArchiveCopiesGoAtCloseAndAtTheNextStart) {
    for (const char* name : {"sdbz.orb", "sabz.orb", "sdb.orb", "sab.orb"})
        test::writeText(work() / name, "left by a crash");
    TFormMain& form = open();
    EXPECT_FALSE(fs::exists(work() / "sdbz.orb"));
    EXPECT_FALSE(fs::exists(work() / "sabz.orb"));
    EXPECT_TRUE(fs::exists(work() / "sdb.orb"));
    EXPECT_TRUE(fs::exists(work() / "sab.orb"));

    const fs::path source = dir_.path() / "source";
    fs::create_directories(source);
    test::createMessageDatabase((source / "sms.db").string(), chat(2));
    test::createAddressBook((source / "ab.db").string(), {});
    const fs::path archive = dir_.path() / "kept.orbx";
    writeOrbxArchive(archive, source / "sms.db", source / "ab.db", "pw");
    QString password = "pw";
    ASSERT_TRUE(form.Shelf().UnZipORBXFile(toQString(archive), password));
    ASSERT_TRUE(fs::exists(work() / "sdbz.orb"));
    ASSERT_TRUE(fs::exists(work() / "sabz.orb"));

    form.close();
    EXPECT_FALSE(fs::exists(work() / "sdbz.orb"));
    EXPECT_FALSE(fs::exists(work() / "sabz.orb"));
    EXPECT_TRUE(fs::exists(work() / "sdb.orb"));
    EXPECT_TRUE(fs::exists(work() / "bpath.bhl"));
    EXPECT_TRUE(QSettings(iniFile(), QSettings::IniFormat).contains("SP"));
    EXPECT_TRUE(fs::exists(archive));
}

TEST_F(MainWindow, AnExportFolderThatCannotBeMadeIsLoggedAndTheRestStillRead) {
    test::writeText(work() / "History", "a file where the folder should be");
    QSettings(iniFile(), QSettings::IniFormat).setValue("ST", "2");
    TFormMain& form = open();
    EXPECT_EQ(form.Copy().SavePath(), toQString(work()) + "/History/");
    EXPECT_EQ(form.Copy().SaveType(), "2");
    EXPECT_NE(log().find("ReadRegistry:"), std::string::npos);
}

TEST_F(MainWindow, ReadsStoredSettingsAndReplacesAMissingExportFolder) {
    const fs::path exports = dir_.path() / "exports";
    fs::create_directories(exports);
    {
        QSettings stored(iniFile(), QSettings::IniFormat);
        stored.setValue("SP", toQString(exports));
        stored.setValue("ST", "3");
    }
    EXPECT_EQ(open().Copy().SavePath(), toQString(exports));
    EXPECT_EQ(form_->Copy().SaveType(), "3");
    form_->close();

    fs::remove(exports);
    EXPECT_EQ(open().Copy().SavePath(), toQString(work()) + "/History/");
}

// The window moves with the mouse from its frame, its name, the status line and the device
// list; pressing and moving on the message area, its scroll bar or the header does not move it.
TEST_F(MainWindow, DragsTheWindowFromItsFrameOnly) {
    TFormMain& form = open();
    list(chat(3));
    int moves = 0;
    form.StartSystemMove = [&] { ++moves; };
    const auto send = [](QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButton button,
                         Qt::MouseButtons held) {
        QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), button, held,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    };
    struct Case {
        const char* what;
        QWidget* target;
        QPoint at;
        Qt::MouseButtons held;  // during the move
        bool drags;
    };
    QWidget* entry = entries().at(0);
    const Case cases[] = {
        {"frame", &form, {400, 462}, Qt::LeftButton, true},
        {"frame, no button held", &form, {400, 462}, Qt::NoButton, false},
        {"name", form.Label2, {5, 5}, Qt::LeftButton, true},
        {"status line", form.Notifier, {20, 10}, Qt::LeftButton, true},
        {"device list", form.ScrollBoxForTree->viewport(), {100, 300}, Qt::LeftButton, true},
        {"header", form.TopPanel, {200, 20}, Qt::LeftButton, false},
        {"message area's scroll bar",
         form.Conversations().BasePanel()->verticalScrollBar(),
         {5, 100},
         Qt::LeftButton,
         false},
        {"list entry", entry, {50, 30}, Qt::LeftButton, false},
    };
    for (const Case& c : cases) {
        moves = 0;
        send(c.target, QEvent::MouseButtonPress, c.at, Qt::LeftButton, Qt::LeftButton);
        send(c.target, QEvent::MouseMove, c.at + QPoint(3, 0), Qt::NoButton, c.held);
        send(c.target, QEvent::MouseButtonRelease, c.at + QPoint(3, 0), Qt::LeftButton,
             Qt::NoButton);
        EXPECT_EQ(moves, c.drags ? 1 : 0) << c.what;
    }
    // Released over the entry, the press still opened its conversation.
    EXPECT_TRUE(entry->isHidden());
    EXPECT_EQ(bubblesOn(form.Conversations().BasePanel()).size(), 3);
}

// The windowing system keeps the release that ends a drag of the window: the window never
// sees it. A later press in the message area starts no drag however it is moved.
TEST_F(MainWindow, AFrameDragWhoseReleaseTheSystemKeptLeavesNoDragBehind) {
    TFormMain& form = open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    list(chat(3));
    int moves = 0;
    form.StartSystemMove = [&] { ++moves; };
    QWindow* window = form.windowHandle();
    const QPoint frame(400, 462);
    // Buttons that earlier tests left held are let go first.
    for (Qt::MouseButton held : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
        if (QGuiApplication::mouseButtons() & held)
            QTest::mouseRelease(window, held, Qt::NoModifier, frame);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, frame);
    QTest::mouseMove(window, frame + QPoint(3, 0));
    ASSERT_EQ(moves, 1);

    const QPoint insideEntry = inMessageArea(200, 30);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, insideEntry);
    QTest::mouseMove(window, insideEntry + QPoint(3, 0));
    QTest::mouseMove(window, frame);  // out over the frame, the button still held
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, frame);
    EXPECT_EQ(moves, 1);
}

// However long a conversation's name, the copy button stays clear of the back button: the name
// gives way with "…" in its caption, and the tooltip holds it whole.
TEST_F(MainWindow, TheCopyButtonKeepsClearOfTheBackButton) {
    open();
    const std::string sixty = "Maximiliana Wolfeschlegelsteinhausenbergerdorff Featherstone";
    ASSERT_EQ(sixty.size(), 60u);
    struct Case {
        std::string first, last;
        bool whole;
    } cases[] = {
        {"Ann", "Lee", true},
        {sixty.substr(0, 11), sixty.substr(12), false},
        {std::string(30, 'W'), std::string(29, 'W'), false},
    };
    std::vector<test::SampleContact> contacts;
    std::vector<SampleMessage> messages;
    for (int i = 0; i < 3; ++i) {
        const std::string number = "555010" + std::to_string(i);
        contacts.push_back({i + 1, cases[i].first, cases[i].last, {number}});
        messages.push_back({number, kStart + i, "hello", 2});
    }
    test::createAddressBook((work() / "sab.orb").string(), contacts);
    list(messages);
    form_->Copy().ButtonCopySMS()->show();  // as after a device's read-out
    ASSERT_EQ(entries().size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QString name = QString::fromStdString(cases[i].first + " " + cases[i].last);
        SCOPED_TRACE(name.toStdString());
        clickEntry(i);
        const QString caption = form_->Copy().ButtonCopySMS()->buttonText();
        EXPECT_EQ(caption == "Copy SMS From " + name, cases[i].whole) << caption.toStdString();
        if (!cases[i].whole) {
            EXPECT_TRUE(caption.startsWith("Copy SMS From " + name.left(1)));
            EXPECT_TRUE(caption.endsWith(QChar(0x2026)));
        }
        EXPECT_EQ(form_->Copy().ButtonCopySMS()->toolTip(), "Copy SMS From " + name);
        const QRect back = form_->Conversations().ButtonMessages()->geometry();
        const QRect copy = form_->Copy().ButtonCopySMS()->geometry();
        EXPECT_GT(copy.left(), back.right());
        EXPECT_GE(copy.left(), form_->TopPanel->width() / 2);  // the title keeps its room
        EXPECT_EQ(copy.right(), form_->TopPanel->width() - 11);
        EXPECT_EQ(form_->TopPanel->Caption(), name);  // the header and the file name keep it
        // The title is drawn beside the buttons, never under them.
        const QRect title = form_->TopPanel->captionRoom();
        EXPECT_FALSE(title.intersects(back)) << title.left() << "-" << title.right();
        EXPECT_FALSE(title.intersects(copy)) << title.left() << "-" << title.right();
        if (!cases[i].whole) {
            EXPECT_GT(title.width(), 100);
        }
        click(form_->Conversations().ButtonMessages());
        EXPECT_EQ(form_->Copy().ButtonCopySMS()->buttonText(), "Copy All SMS");
        EXPECT_EQ(form_->Copy().ButtonCopySMS()->toolTip(), "");
    }
}

// A message database the program cannot read says so on the status line, beside the log; the
// next list read replaces the reason.
TEST_F(MainWindow, AnUnreadableMessageDatabaseSaysWhyOnTheStatusLine) {
    TFormMain& form = open();
    const fs::path newer = work() / "newer.orb";
    test::execSql(newer.string(),
                  "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, guid TEXT, payload BLOB);"
                  "INSERT INTO message (guid) VALUES ('a');");
    form.Conversations().GenerateSMSIndexPanel(newer, work() / "sab.orb");
    EXPECT_TRUE(form.Status().NotifierText().startsWith("Cannot read the messages: "))
        << form.Status().NotifierText().toStdString();
    EXPECT_TRUE(form.Notifier->toolTip().startsWith("Cannot read the messages: "));
    EXPECT_NE(log().find("GenerateSMSIndexPanel:"), std::string::npos);
    EXPECT_TRUE(entries().empty());

    list(chat(2));
    EXPECT_EQ(entries().size(), 1);
    EXPECT_EQ(form.Status().NotifierText(), "All SMS");
    EXPECT_EQ(form.Notifier->toolTip(), "");
}

TEST_F(MainWindow, CutsStatusTextsOverFortySixCharacters) {
    TFormMain& form = open();
    const QString a46(46, 'a'), a45(45, 'a');
    const QString butterfly = QString::fromUtf8("\xF0\x9F\xA6\x8B");  // two code units
    const std::pair<QString, QString> cases[] = {
        {"", ""},
        {a46, a46},
        {a46 + "b", a46 + "..."},
        {a46 + "bcdef", a46 + "..."},
        // A character of two code units is not cut in half.
        {a45 + butterfly, a45 + "..."},
    };
    for (const auto& [text, shown] : cases) {
        form.Status().SetNotifierText(text);
        EXPECT_EQ(form.Status().NotifierText(), shown) << text.size();
    }
}

TEST_F(MainWindow, ListsOneEntryPerConversationSixtyPixelsApart) {
    open();
    std::vector<SampleMessage> messages;
    for (int i = 0; i < 100; ++i)
        messages.push_back({"+1555000" + std::to_string(1000 + i), kStart + i, "hi", 2});
    list(messages);
    const auto listed = entries();
    ASSERT_EQ(listed.size(), 100);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(listed[i]->y(), 60 * i);
    EXPECT_EQ(listed[99]->texts().name, "15550001099");
    EXPECT_EQ(ConversationView::pageContent(form_->Conversations().BasePanel())->minimumHeight(),
              6000);
    EXPECT_EQ(form_->Copy().ButtonCopySMS()->buttonText(), "Copy All SMS");
    EXPECT_EQ(form_->Conversations().Store().SelectedPerson, kAllPersonKey);

    // Scrolled to its end, the list shows its last entry painted.
    QScrollBar* bar = form_->Conversations().BasePanel()->verticalScrollBar();
    bar->setValue(bar->maximum());
    EXPECT_EQ(bar->value(), 6000 - form_->Conversations().BasePanel()->viewport()->height());
    const QImage shown = onScreen();
    EXPECT_EQ(shown.pixelColor(inMessageArea(300, 333 - 15)), QColor(247, 247, 247));

    // A database that is not there changes nothing.
    form_->Conversations().GenerateSMSIndexPanel(work() / "missing.orb", work() / "sab.orb");
    EXPECT_EQ(entries().size(), 100);
}

TEST_F(MainWindow, ShowsAConversationAsBubblesAndGoesBackToTheList) {
    open();
    const std::int64_t gap = 21 * 60;
    list({{"5550100", kStart, "first", 2},
          {"5550199", kStart, "elsewhere", 2},
          {"5550100", kStart + gap, "exactly 21 minutes on", 3},
          {"5550100", kStart + 2 * gap + 1, "a little more", std::nullopt},
          {"5550100", kStart + 2 * gap + 2, std::nullopt, 2}});
    ASSERT_EQ(entries().size(), 2);
    click(entries().at(0));

    const auto bubbles = bubblesOn(form_->Conversations().BasePanel());
    ASSERT_EQ(bubbles.size(), 4);
    for (auto* entry : entries())
        EXPECT_TRUE(entry->isHidden());
    EXPECT_FALSE(form_->Conversations().ButtonMessages()->isHidden());
    EXPECT_EQ(form_->TopPanel->Caption(), "5550100");
    EXPECT_EQ(form_->Copy().ButtonCopySMS()->buttonText(), "Copy SMS From 5550100");
    EXPECT_EQ(form_->Conversations().Store().SelectedPerson, "5550100");
    EXPECT_EQ(form_->Status().NotifierText(), "SMS from 5550100");
    EXPECT_FALSE(form_->Busy().IsBusy());
    EXPECT_TRUE(form_->Conversations().pageButtons().empty());

    const bool captioned[] = {true, false, true, false};
    const TSMSDirection sides[] = {sdIN, sdOUT, sdOUT, sdIN};
    int y = 10;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bubbles[i]->objectName(), QString("MSGPANEL0%1").arg(i));
        EXPECT_EQ(!bubbles[i]->date().isEmpty(), captioned[i]);
        EXPECT_EQ(bubbles[i]->SMSDirection(), sides[i]);
        EXPECT_EQ(bubbles[i]->y(), y);
        y += bubbles[i]->height() + 10;
    }
    EXPECT_EQ(bubbles[3]->height(), 41);  // no text
    EXPECT_LT(bubbles[0]->layout().slices[8].right, 241);
    EXPECT_EQ(bubbles[1]->layout().slices[8].right, 454);

    // On the screen: the received bubble at the left, the sent one at the right.
    const QImage shown = onScreen();
    const auto bubbleAt = [&](int x, const TQuillSMSPanel* bubble) {
        const int middle = bubble->y() + (bubble->layout().dateBand + bubble->height()) / 2;
        return shown.pixelColor(inMessageArea(x, middle)) != kMessageAreaColour;
    };
    EXPECT_TRUE(bubbleAt(12, bubbles[0]));
    EXPECT_FALSE(bubbleAt(440, bubbles[0]));
    EXPECT_FALSE(bubbleAt(12, bubbles[1]));
    EXPECT_TRUE(bubbleAt(445, bubbles[1]));

    form_->Busy().Hold(BusyState::Holder::Caller);
    form_->Conversations().ButtonMessages()->click();
    EXPECT_EQ(bubblesOn(form_->Conversations().BasePanel()).size(), 4);
    form_->Busy().Release(BusyState::Holder::Caller);
    form_->Conversations().ButtonMessages()->click();
    EXPECT_TRUE(bubblesOn(form_->Conversations().BasePanel()).empty());
    for (auto* entry : entries())
        EXPECT_FALSE(entry->isHidden());
    EXPECT_TRUE(form_->Conversations().ButtonMessages()->isHidden());
    EXPECT_EQ(form_->Conversations().Store().SelectedPerson, kAllPersonKey);
    EXPECT_EQ(form_->TopPanel->Caption(), "");
    EXPECT_EQ(form_->Status().NotifierText(), "All SMS");
    EXPECT_EQ(form_->Copy().ButtonCopySMS()->buttonText(), "Copy All SMS");
}

TEST_F(MainWindow, AGroupChatOfTheNewerTablesShowsWhoSentEachReceivedMessage) {
    open();
    const std::string db = (work() / "sdb.orb").string();
    {
        test::ModernMessageDatabase modern(db);
        const auto ann = modern.AddHandle("+15550100"), bo = modern.AddHandle("+15550199");
        const auto group = modern.AddChat("chat77", "Lunch", {ann, bo});
        const auto date = test::ModernMessageDatabase::Nanoseconds;
        modern.AddMessage({.text = "noon?", .handle = ann, .chat = group, .date = date(kStart)});
        modern.AddMessage(
            {.text = "yes", .chat = group, .fromMe = true, .date = date(kStart + 60)});
        modern.AddMessage({.text = "ok", .handle = bo, .chat = group, .date = date(kStart + 120)});
    }
    form_->Conversations().GenerateSMSIndexPanel(db, work() / "sab.orb");
    ASSERT_EQ(entries().size(), 1);
    click(entries().at(0));
    EXPECT_EQ(form_->TopPanel->Caption(), "Lunch");
    const auto bubbles = bubblesOn(form_->Conversations().BasePanel());
    ASSERT_EQ(bubbles.size(), 3);
    EXPECT_EQ(bubbles[0]->sender(), "15550100");
    EXPECT_EQ(bubbles[1]->sender(), "");
    EXPECT_EQ(bubbles[1]->SMSDirection(), sdOUT);
    EXPECT_EQ(bubbles[2]->sender(), "15550199");
    EXPECT_EQ(bubbles[2]->text(), "ok");
}

TEST_F(MainWindow, ALongConversationHasAReadablePagerAndEveryPageStartsWithADate) {
    open();
    TQuillSMSPanel probe(nullptr);
    probe.SetTexts("line 1000", QString());
    const int perPage = (32600 - 10) / (probe.height() + 10) + 1;
    // Messages a minute apart: by their gaps only the first would carry a date.
    list(chat(perPage * 15 / 2));
    click(entries().at(0));
    const auto& extra = form_->Conversations().extraPages();
    ASSERT_GE(extra.size(), 7u);
    const int pages = int(extra.size()) + 1;
    std::vector<TLumScrollBox*> all{form_->Conversations().BasePanel()};
    for (const auto& page : extra)
        all.push_back(page.data());
    for (TLumScrollBox* page : all)
        EXPECT_FALSE(bubblesOn(page).front()->date().isEmpty()) << page->objectName().toStdString();

    const auto pager = [&] {
        QStringList captions;
        int right = 220;
        for (const auto& button : form_->Conversations().pageButtons()) {
            captions << button->Caption();
            // Side by side in the row below the message area, each caption whole.
            EXPECT_EQ(button->geometry().top(), 422);
            EXPECT_EQ(button->x(), right);
            EXPECT_LE(QFontMetrics(button->font()).horizontalAdvance(button->Caption()),
                      button->width() - 8)
                << button->Caption().toStdString();
            right = button->x() + button->width();
        }
        EXPECT_LE(right, 670);
        return captions;
    };
    const auto press = [&](const char* name) {
        for (const auto& button : form_->Conversations().pageButtons())
            if (button->objectName() == QString("QVT_") + name) click(button.data());
        QApplication::processEvents();
    };
    const auto shown = [&] {
        for (std::size_t p = 0; p < all.size(); ++p)
            if (!all[p]->isHidden()) return int(p);
        return -1;
    };
    const QString count = QString::number(pages);
    EXPECT_EQ(pager(), QStringList({"First", "Previous", "1 / " + count, "Next", "Last"}));
    press("Next");
    EXPECT_EQ(shown(), 1);
    EXPECT_EQ(pager().at(2), "2 / " + count);
    press("Last");
    EXPECT_EQ(shown(), pages - 1);
    EXPECT_EQ(pager().at(2), count + " / " + count);
    press("Next");  // nothing beyond the last page
    EXPECT_EQ(shown(), pages - 1);
    press("Previous");
    EXPECT_EQ(shown(), pages - 2);
    press("First");
    EXPECT_EQ(shown(), 0);
    EXPECT_EQ(pager().at(2), "1 / " + count);

    // Any count stays readable: the same five parts for four hundred pages.
    form_->Conversations().ShowPager(400, 122);
    EXPECT_EQ(pager(), QStringList({"First", "Previous", "123 / 400", "Next", "Last"}));
}

TEST_F(MainWindow, SplitsALongConversationIntoPagesWithButtons) {
    open();
    // Enough one-line messages for four and a half pages: five pages.
    TQuillSMSPanel probe(nullptr);
    probe.SetTexts("line 1000", QString());
    const int perPage = (32600 - 10) / (probe.height() + 10) + 1;
    list(chat(perPage * 9 / 2));
    click(entries().at(0));

    // Every page starts at 10 and ends with the first bubble placed after 32600.
    const auto& extra = form_->Conversations().extraPages();
    ASSERT_EQ(extra.size(), 4u);
    std::vector<TLumScrollBox*> pages{form_->Conversations().BasePanel()};
    for (const auto& page : extra)
        pages.push_back(page.data());
    std::size_t total = 0;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE(p);
        const auto bubbles = bubblesOn(pages[p]);
        total += bubbles.size();
        ASSERT_FALSE(bubbles.empty());
        EXPECT_EQ(bubbles.front()->y(), 10);
        EXPECT_LE(bubbles.back()->y(), 32600);
        if (p + 1 < pages.size()) {
            EXPECT_GT(bubbles.back()->y() + bubbles.back()->height() + 10, 32600);
        }
        EXPECT_EQ(ConversationView::pageContent(pages[p])->minimumHeight(),
                  bubbles.back()->y() + bubbles.back()->height());
        if (p > 0) {
            EXPECT_EQ(pages[p]->objectName(), QString("NewBasePanel166_%1").arg(p));
            EXPECT_EQ(pages[p]->property("Tag").toInt(), int(p));
            EXPECT_EQ(pages[p]->geometry(), form_->Conversations().BasePanel()->geometry());
            EXPECT_TRUE(pages[p]->isHidden());
        }
    }
    EXPECT_EQ(total, std::size_t(perPage * 9 / 2));
    EXPECT_FALSE(form_->Busy().IsBusy());

    // Five buttons of 450 div 5 = 90 pixels in a row from x 220, below the message area.
    const auto& buttons = form_->Conversations().pageButtons();
    ASSERT_EQ(buttons.size(), 5u);
    for (std::size_t k = 0; k < buttons.size(); ++k) {
        EXPECT_EQ(buttons[k]->objectName(), QString("QVT_%1").arg(k));
        EXPECT_EQ(buttons[k]->property("Tag").toInt(), int(k));
        EXPECT_EQ(buttons[k]->Caption(), QString("Page %1").arg(k + 1));
        EXPECT_EQ(buttons[k]->geometry(), QRect(220 + int(k) * 90, 422, 90, 22));
        EXPECT_EQ(buttons[k]->parentWidget(), form_.get());
        EXPECT_TRUE(buttons[k]->font().bold());
    }

    const auto shownPages = [&] {
        std::vector<int> shown;
        for (std::size_t p = 0; p < pages.size(); ++p)
            if (!pages[p]->isHidden()) shown.push_back(int(p));
        return shown;
    };
    const auto blackButtons = [&] {
        std::vector<int> black;
        for (std::size_t k = 0; k < buttons.size(); ++k)
            if (buttons[k]->palette().color(QPalette::ButtonText) == QColor(Qt::black))
                black.push_back(int(k));
            else
                EXPECT_EQ(buttons[k]->palette().color(QPalette::ButtonText), QColor(128, 128, 128));
        return black;
    };
    EXPECT_EQ(shownPages(), std::vector<int>{0});
    EXPECT_EQ(blackButtons(), std::vector<int>{0});
    click(buttons[2]);
    EXPECT_EQ(shownPages(), std::vector<int>{2});
    EXPECT_EQ(blackButtons(), std::vector<int>{2});
    // The page shows its own first bubbles.
    const QImage third = onScreen();
    const TQuillSMSPanel* first = bubblesOn(pages[2]).front();
    EXPECT_NE(third.pixelColor(inMessageArea(12, first->y() + first->height() / 2)),
              kMessageAreaColour);
    click(buttons[2]);
    EXPECT_EQ(shownPages(), std::vector<int>{2});
    EXPECT_EQ(blackButtons(), std::vector<int>{2});
    click(buttons[4]);
    EXPECT_EQ(shownPages(), std::vector<int>{4});
    EXPECT_EQ(blackButtons(), std::vector<int>{4});

    // The wheel scrolls the page on view, and only that one.
    QScrollBar* fifth = pages[4]->verticalScrollBar();
    wheel(pages[4]->viewport(), {0, -120});
    EXPECT_EQ(fifth->value(), QApplication::wheelScrollLines() * fifth->singleStep());
    EXPECT_EQ(form_->Conversations().BasePanel()->verticalScrollBar()->value(), 0);

    click(buttons[0]);
    EXPECT_EQ(shownPages(), std::vector<int>{0});
    EXPECT_EQ(blackButtons(), std::vector<int>{0});
    click(buttons[0]);
    EXPECT_EQ(shownPages(), std::vector<int>{0});

    click(form_->Conversations().ButtonMessages());
    EXPECT_TRUE(form_->Conversations().extraPages().empty());
    EXPECT_TRUE(form_->Conversations().pageButtons().empty());
    // The page buttons were the window's own (the header's search buttons stay).
    EXPECT_TRUE(form_->findChildren<TQVTButtonList*>(Qt::FindDirectChildrenOnly).empty());
    EXPECT_TRUE(form_->findChildren<TQuillSMSPanel*>().empty());
    EXPECT_EQ(entries().size(), 1);
}

TEST_F(MainWindow, TheWheelScrollsTheVisiblePageByTheDesktopsLinesANotch) {
    open();
    std::vector<SampleMessage> messages;
    for (int i = 0; i < 60; ++i)
        messages.push_back({"+1555000" + std::to_string(1000 + i), kStart + i, "hi", 2});
    list(messages);
    QScrollBar* bar = form_->Conversations().BasePanel()->verticalScrollBar();
    const int step = bar->singleStep();
    const int notch = QApplication::wheelScrollLines() * step;
    EXPECT_EQ(QApplication::wheelScrollLines(), 3);  // the desktop's default
    QWidget* overEntry = form_->Conversations().BasePanel()->viewport();
    QWidget* overScrollBar = bar;
    QWidget* overTitle = form_.get();
    struct Turn {
        QWidget* target;
        QPoint delta;
        QPoint pixels;
        Qt::ScrollPhase phase;
        int at;  // where the list stands afterwards, in pixels
    };
    const Turn turns[] = {
        {overEntry, {0, -120}, {}, Qt::NoScrollPhase, notch},
        {overEntry, {0, -240}, {}, Qt::NoScrollPhase, 3 * notch},  // two notches at once
        {overEntry, {0, 0}, {}, Qt::NoScrollPhase, 4 * notch},     // no delta: a notch down
        {overEntry, {0, -40}, {}, Qt::NoScrollPhase, 4 * notch + notch / 3},  // a fine wheel
        {overEntry, {0, -80}, {}, Qt::NoScrollPhase, 5 * notch},              // ...its parts add up
        {overScrollBar, {0, -8}, {0, -7}, Qt::ScrollUpdate, 5 * notch + 7},   // a touchpad
        {overScrollBar, {0, 4}, {0, 3}, Qt::ScrollUpdate, 5 * notch + 4},
        {overTitle, {0, 120}, {}, Qt::NoScrollPhase, 4 * notch + 4},  // anywhere on the window
        {overEntry, {120, 0}, {}, Qt::NoScrollPhase, 4 * notch + 4},  // a sideways tilt: nothing
        {overEntry, {0, 0}, {}, Qt::ScrollEnd, 4 * notch + 4},        // a gesture's end: nothing
        {form_->ScrollBoxForTree->viewport(),
         {0, -120},
         {},
         Qt::NoScrollPhase,
         4 * notch + 4},  // the device list has its own
    };
    ASSERT_GT(bar->maximum(), 5 * notch + 7);
    for (const Turn& turn : turns) {
        const QPointF at(10, 10);
        QWheelEvent event(at, turn.target->mapToGlobal(at), turn.pixels, turn.delta, Qt::NoButton,
                          Qt::NoModifier, turn.phase, false);
        QApplication::sendEvent(turn.target, &event);
        EXPECT_EQ(bar->value(), turn.at) << turn.target->metaObject()->className() << " "
                                         << turn.delta.x() << "," << turn.delta.y();
    }
}

// A click that arrives while a conversation is being built finds the window busy: the back
// button does nothing then, and works once the build is done.
TEST_F(MainWindow, TheBackButtonWaitsForTheBuildToEnd) {
    open();
    list(chat(40));
    bool busyDuringBuild = false;
    QString statusDuringBuild;
    std::size_t bubblesDuringBuild = 99;
    // The window's own pending work runs between two bubbles; a timer is such work.
    QTimer::singleShot(0, form_.get(), [&] {
        busyDuringBuild = form_->Busy().IsBusy();
        statusDuringBuild = form_->Status().NotifierText();
        click(form_->Conversations().ButtonMessages());
        bubblesDuringBuild = std::size_t(bubblesOn(form_->Conversations().BasePanel()).size());
    });
    click(entries().at(0));
    EXPECT_TRUE(busyDuringBuild);
    EXPECT_EQ(statusDuringBuild, "Reading SMS 1/40");
    EXPECT_EQ(bubblesDuringBuild, 0u);
    EXPECT_FALSE(form_->Busy().IsBusy());
    EXPECT_EQ(bubblesOn(form_->Conversations().BasePanel()).size(), 40);
    EXPECT_FALSE(form_->Conversations().ButtonMessages()->isHidden());
    EXPECT_EQ(form_->Status().NotifierText(), "SMS from 5550100");

    click(form_->Conversations().ButtonMessages());
    EXPECT_TRUE(bubblesOn(form_->Conversations().BasePanel()).empty());
    EXPECT_EQ(form_->Status().NotifierText(), "All SMS");
}

// Another set of messages may be shown while a conversation is still being built (a device
// read-out that ends, an archive handed over): the build stops, and the new list stands.
TEST_F(MainWindow, ANewListDuringABuildEndsTheBuild) {
    open();
    list(chat(2000));
    const std::string other = (work() / "other.orb").string();
    test::createMessageDatabase(other,
                                {{"5550777", kStart, "new", 2}, {"5550888", kStart, "x", 3}});
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, form_.get(), [&] {
        if (++ticks == 3) form_->Conversations().GenerateSMSIndexPanel(other, work() / "sab.orb");
    });
    timer.start(0);
    const QPointer<TQuillSMSIndexPanel> clicked = entries().at(0);
    click(clicked);
    timer.stop();
    ASSERT_GE(ticks, 3);
    // The entry whose click opened the conversation outlived its click, out of the list, and
    // goes afterwards.
    ASSERT_TRUE(clicked);
    EXPECT_EQ(clicked->parent(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(clicked);
    EXPECT_FALSE(form_->Busy().IsBusy());
    EXPECT_TRUE(form_->findChildren<TQuillSMSPanel*>().empty());
    EXPECT_TRUE(form_->Conversations().extraPages().empty());
    ASSERT_EQ(entries().size(), 2);
    for (auto* entry : entries())
        EXPECT_FALSE(entry->isHidden());
    EXPECT_TRUE(form_->Conversations().ButtonMessages()->isHidden());
    EXPECT_EQ(form_->TopPanel->Caption(), "");
    EXPECT_EQ(form_->Conversations().Store().SelectedPerson, kAllPersonKey);
}

TEST_F(MainWindow, AnEmptyConversationAndAKeyThatIsGone) {
    open();
    // An address that is not valid UTF-8 still finds its conversation.
    list(
        {{"\xff\xfe"
          "5550100",
          kStart, "odd bytes", 2}});
    click(entries().at(0));
    EXPECT_EQ(bubblesOn(form_->Conversations().BasePanel()).size(), 1);
    // The copy finds the conversation by these very bytes.
    EXPECT_EQ(form_->Conversations().Store().SelectedPerson,
              form_->Conversations().Store().ConversationIndex[0].Summary.Name);
    click(form_->Conversations().ButtonMessages());

    // An entry whose conversation is no longer in the index leaves an empty message area.
    TQuillSMSIndexPanel* entry = entries().at(0);
    entry->SetIndexTexts("Gone", "no such key", "", "");
    form_->SMSIndexClick(entry);
    EXPECT_TRUE(bubblesOn(form_->Conversations().BasePanel()).empty());
    EXPECT_FALSE(form_->Conversations().ButtonMessages()->isHidden());
    EXPECT_TRUE(entry->isHidden());
    EXPECT_FALSE(form_->Busy().IsBusy());

    // A message database without rows lists nothing and leaves the rest as it was.
    form_->Busy().Hold(BusyState::Holder::Caller);
    list({});
    EXPECT_TRUE(entries().empty());
    EXPECT_FALSE(form_->Conversations().ButtonMessages()->isHidden());
    EXPECT_TRUE(form_->Busy().IsBusy());
}

}  // namespace
}  // namespace quill

namespace quill {
namespace {

// The search as the window wires it: its keys reach it wherever the focus is, and the list's
// order is kept with the other settings from one start to the next.
TEST_F(MainWindow, FindsThingsByTheKeysAndKeepsTheListsOrder) {
    open();
    form_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    std::vector<SampleMessage> messages = chat(30);
    messages[3].text = "a needle";
    messages[20].text = "another needle";
    messages.push_back({"5550199", 1'600'000'000, "hay", 2});
    list(messages);
    MessageSearch& search = form_->Search();
    ASSERT_TRUE(QTest::qWaitFor([&] { return search.IndexReady(); }, 20000));

    QTest::keyClick(form_.get(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(search.Field()->hasFocus());
    QTest::keyClicks(search.Field(), "needle");
    ASSERT_TRUE(QTest::qWaitFor([&] { return search.SearchDone(); }, 20000));
    ASSERT_EQ(search.Rows().size(), 2u);
    QTest::keyClick(search.Field(), Qt::Key_Return);  // the newest first
    EXPECT_EQ(form_->Conversations().MarkedMessage(), 20u);
    QTest::keyClick(form_.get(), Qt::Key_F3);
    EXPECT_EQ(form_->Conversations().MarkedMessage(), 3u);
    QTest::keyClick(form_.get(), Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(form_->Conversations().MarkedMessage(), 20u);
    search.AskDate = [] { return std::optional(QDate(1990, 1, 1)); };
    QTest::keyClick(form_.get(), Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(form_->Conversations().MarkedMessage(), 0u);

    search.ChooseOrder(ConversationOrder::Recent);
    form_->WriteRegistry();
    form_.reset();
    makeWindow();
    EXPECT_EQ(form_->Conversations().ListOrder(), ConversationOrder::Recent);
}

}  // namespace
}  // namespace quill
