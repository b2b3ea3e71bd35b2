// What a user of a desktop program expects of the main window: the keyboard, a visible focus,
// archives opened from the File menu or dropped onto the window, copying a message's text, and
// long archive work that keeps the window alive.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <filesystem>

#include "export/ArchiveShelf.h"
#include "export/ArchiveWork.h"
#include "export/CopyFlow.h"
#include "export/CopyOptionsPanel.h"
#include "export/FrmEnterPass.h"
#include "export/OrbxArchive.h"
#include "export/TreeViewByPanel.h"
#include "platform/LinkFrame.h"
#include "platform/Paths.h"
#include "shell/FrmMain.h"
#include "store/QuillSMSindexpanel.h"
#include "store/QuillSMSpanel.h"
#include "tests/support/Files.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/WindowTest.h"
#include "widgets/Button1.h"
#include "widgets/Button2.h"
#include "widgets/LumEdits.h"
#include "widgets/LumScrollBox.h"
#include "widgets/QVTButton.h"
#include "widgets/SkinButtonBase.h"
#include "widgets/SkinPanel.h"
#include "widgets/XP_RadioBox.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using test::SampleMessage;

constexpr std::int64_t kStart = 1'700'000'000;

// Keeps every text the status line was painted with, in order.
class StatusRecorder : public QObject {
public:
    explicit StatusRecorder(TFormMain& form) : form_(form) {
        form.Notifier->installEventFilter(this);
    }
    QStringList texts;

    [[nodiscard]] bool saw(const QString& text) const { return texts.contains(text); }
    [[nodiscard]] bool sawStartingWith(const QString& start) const {
        for (const QString& t : texts)
            if (t.startsWith(start)) return true;
        return false;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint &&
            (texts.isEmpty() || texts.back() != form_.Status().NotifierText()))
            texts.push_back(form_.Status().NotifierText());
        return false;
    }

private:
    TFormMain& form_;
};

// Holds a worker until the calling thread sets the flag, with a deadline so that a fault fails
// the test rather than hanging it.
bool waitFor(const std::atomic<bool>& flag) {
    const QDeadlineTimer deadline(10000);
    while (!flag.load() && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    return flag.load();
}

class WindowUse : public test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Twelve conversations (more than the list shows at once), the first one of 200
        // messages (several screens of bubbles).
        std::vector<SampleMessage> messages;
        for (int i = 0; i < 200; ++i)
            messages.push_back(
                {"5550100", kStart + 60 * i, "line " + std::to_string(i), 2 + i % 2});
        for (int c = 1; c < 12; ++c)
            messages.push_back({"55502" + std::to_string(10 + c), kStart - 600 * c,
                                "hello from " + std::to_string(c), 2});
        test::createMessageDatabase((work() / "sdb.orb").string(), messages);
        test::writeSampleAddressBook((work() / "sab.orb").string());
    }

    TFormMain& open() {
        makeWindow().show();
        form_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form_.get()));
        return *form_;
    }
    TFormMain& openListed() {
        open();
        form_->Conversations().GenerateSMSIndexPanel(work() / "sdb.orb", work() / "sab.orb");
        return *form_;
    }

    QList<TQuillSMSIndexPanel*> entries() const {
        return ConversationView::pageContent(form_->Conversations().BasePanel())
            ->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly);
    }
    QList<TQuillSMSPanel*> bubbles() const {
        return ConversationView::pageContent(form_->Conversations().BasePanel())
            ->findChildren<TQuillSMSPanel*>(Qt::FindDirectChildrenOnly);
    }
    TQuillSMSIndexPanel* longestConversation() const {
        for (TQuillSMSIndexPanel* e : entries())
            if (e->texts().preview.startsWith("line ")) return e;
        return nullptr;
    }
    bool inConversation() const { return form_->Conversations().ButtonMessages()->isVisible(); }
    int scrolled() const {
        return form_->Conversations().BasePanel()->verticalScrollBar()->value();
    }

    // A key typed while the status line has the focus, as after the start.
    void type(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : form_->Notifier,
                        Qt::Key(key), modifiers);
    }

    QString archiveOfTheWorkFiles(const std::string& name) {
        const fs::path target = dir_.path() / name;
        writeOrbxArchive(target, work() / "sdb.orb", work() / "sab.orb", kDefaultArchivePassword);
        return toQString(target);
    }
    std::vector<TTreeViewPanel*> archiveRows() const {
        std::vector<TTreeViewPanel*> rows;
        for (TTreeViewPanel* row : form_->Shelf().TreeViewPanels())
            if (!row->IsHeader && !row->FilePath.isEmpty() &&
                row->FilePath.endsWith(".orbx", Qt::CaseInsensitive))
                rows.push_back(row);
        return rows;
    }
};

TEST_F(WindowUse, EscapeBackspaceAndAltLeftGoBackToTheList) {
    TFormMain& form = openListed();
    ASSERT_EQ(entries().size(), 12);
    form.Notifier->setFocus();
    const std::pair<int, Qt::KeyboardModifiers> backKeys[] = {{Qt::Key_Escape, Qt::NoModifier},
                                                              {Qt::Key_Backspace, Qt::NoModifier},
                                                              {Qt::Key_Left, Qt::AltModifier}};
    for (const auto& [key, modifiers] : backKeys) {
        form.SMSIndexClick(longestConversation());
        ASSERT_TRUE(inConversation());
        type(key, modifiers);
        EXPECT_FALSE(inConversation()) << key;
        EXPECT_EQ(form.Conversations().Store().SelectedPerson, kAllPersonKey) << key;
        EXPECT_EQ(entries().size(), 12);
    }
    // On the list they change nothing, nor does Left without Alt in a conversation.
    type(Qt::Key_Escape);
    EXPECT_EQ(entries().size(), 12);
    form.SMSIndexClick(longestConversation());
    type(Qt::Key_Left);
    EXPECT_TRUE(inConversation());
    // Not while the copy options are open: Escape closes them first.
    form.Copy().ShowCopyOptions();
    ASSERT_TRUE(form.Copy().PanelOption()->isVisible());
    type(Qt::Key_Escape);
    EXPECT_FALSE(form.Copy().PanelOption()->isVisible());
    EXPECT_TRUE(inConversation());
}

TEST_F(WindowUse, ScrollKeysScrollTheListAndThePages) {
    TFormMain& form = openListed();
    form.Notifier->setFocus();
    QScrollBar* bar = form.Conversations().BasePanel()->verticalScrollBar();
    for (int round = 0; round < 2; ++round) {
        // First the list of twelve entries, then the pages of the long conversation.
        ASSERT_GT(bar->maximum(), bar->pageStep()) << round;
        type(Qt::Key_End);
        EXPECT_EQ(scrolled(), bar->maximum()) << round;
        type(Qt::Key_Home);
        EXPECT_EQ(scrolled(), 0) << round;
        type(Qt::Key_Down);
        EXPECT_EQ(scrolled(), bar->singleStep()) << round;
        type(Qt::Key_PageDown);
        EXPECT_EQ(scrolled(), bar->singleStep() + bar->pageStep()) << round;
        type(Qt::Key_PageUp);
        type(Qt::Key_Up);
        EXPECT_EQ(scrolled(), 0) << round;
        form.SMSIndexClick(longestConversation());
        ASSERT_TRUE(inConversation());
    }
    // The window's own scroll boxes take no focus without a look for it.
    EXPECT_EQ(form.Conversations().BasePanel()->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(form.ScrollBoxForTree->focusPolicy(), Qt::NoFocus);
}

TEST_F(WindowUse, EnterOpensTheFocusedEntryAndUpDownMoveTheFocus) {
    TFormMain& form = openListed();
    QList<TQuillSMSIndexPanel*> list = entries();
    list.front()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(list.front()->hasFocus());
    type(Qt::Key_Down);
    EXPECT_TRUE(list[1]->hasFocus());
    type(Qt::Key_Up);
    type(Qt::Key_Up);  // the first entry keeps it
    EXPECT_TRUE(list[0]->hasFocus());
    // Down to the last entry, which is scrolled into view on the way.
    for (int i = 0; i < 11; ++i)
        type(Qt::Key_Down);
    ASSERT_TRUE(list.back()->hasFocus());
    EXPECT_GT(scrolled(), 0);
    const QString name = list.back()->texts().name;
    type(Qt::Key_Return);
    EXPECT_TRUE(inConversation());
    EXPECT_EQ(form.TopPanel->Caption(), name);
    type(Qt::Key_Escape);
    // Space opens it as well; a key it does not know goes on to the window.
    entries().at(2)->setFocus(Qt::TabFocusReason);
    const QString third = entries().at(2)->texts().name;
    type(Qt::Key_Space);
    EXPECT_EQ(form.TopPanel->Caption(), third);
}

// The key's release goes wherever the focus went with its press, as on a real keyboard.
TEST_F(WindowUse, EnterOrSpaceOpensTheEntryAloneAndBackReturnsToItsPlaceAndFocus) {
    TFormMain& form = openListed();
    for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        // An entry of a conversation of one message, the list scrolled part of the way down.
        form.Notifier->setFocus();
        const int place = 200;
        form.Conversations().BasePanel()->verticalScrollBar()->setValue(place);
        ASSERT_EQ(scrolled(), place);
        TQuillSMSIndexPanel* last = entries().at(5);
        last->setFocus(Qt::TabFocusReason);
        QTest::keyPress(QApplication::focusWidget(), Qt::Key(key));
        QTest::keyRelease(QApplication::focusWidget(), Qt::Key(key));
        EXPECT_TRUE(inConversation());
        EXPECT_FALSE(form.windowState() & Qt::WindowMinimized);
        form.showNormal();

        type(Qt::Key_Escape);
        ASSERT_FALSE(inConversation());
        EXPECT_EQ(scrolled(), place);
        EXPECT_TRUE(last->hasFocus());
    }
}

// Tab reaches the device and saved-archives list too, where Up, Down and Enter work as in the
// conversation list.
TEST_F(WindowUse, TheKeyboardReachesAndWorksTheLeftHandList) {
    const QString first = archiveOfTheWorkFiles("first.orbx"),
                  second = archiveOfTheWorkFiles("second.orbx");
    TFormMain& form = open();
    form.Shelf().OpenArchiveFile(first);
    form.Shelf().OpenArchiveFile(second);
    ASSERT_EQ(archiveRows().size(), 2u);
    ASSERT_TRUE(archiveRows()[1]->Showing());
    form.Notifier->setFocus();
    TTreeViewPanel* reached = nullptr;
    for (int i = 0; i < 40 && !reached; ++i) {
        type(Qt::Key_Tab);
        reached = qobject_cast<TTreeViewPanel*>(QApplication::focusWidget());
    }
    ASSERT_NE(reached, nullptr) << "Tab never reached the list";
    EXPECT_FALSE(reached->IsHeader);
    // Down to the first archive's row, past the header between; Enter opens it.
    for (int i = 0; i < 3 && QApplication::focusWidget() != archiveRows()[0]; ++i)
        type(Qt::Key_Down);
    ASSERT_EQ(QApplication::focusWidget(), archiveRows()[0]);
    type(Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), archiveRows()[1]);
    type(Qt::Key_Up);
    QTest::keyPress(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(archiveRows()[0]->Showing());
    EXPECT_FALSE(archiveRows()[1]->Showing());
    EXPECT_EQ(QApplication::focusWidget(), archiveRows()[0]);
    EXPECT_FALSE(form.windowState() & Qt::WindowMinimized);
}

TEST_F(WindowUse, EveryControlThatTakesTheFocusShowsADottedFrame) {
    TFormMain& form = openListed();
    // A list entry, a strip button and a two-frame button (the copy button).
    form.Copy().ButtonCopySMS()->show();
    QWidget* const controls[] = {entries().front(), form.ButtonWebSite,
                                 form.Copy().ButtonCopySMS()};
    auto look = [](QWidget* control) {
        QApplication::processEvents();
        if (auto* button = qobject_cast<TSkinButtonBase*>(control)) return button->buffer();
        return control->grab().toImage();
    };
    for (QWidget* control : controls) {
        form.Notifier->setFocus();
        const QImage plain = look(control);
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasFocus()) << control->metaObject()->className();
        const QImage focused = look(control);
        // The frame lies a few pixels inside the edges: a dot there is inverted, the middle is
        // untouched.
        const QPoint dot(3, 3);
        EXPECT_EQ((focused.pixel(dot) ^ plain.pixel(dot)) & 0xFFFFFF, 0xFFFFFFu)
            << control->metaObject()->className();
        const QPoint inside(plain.width() / 2, plain.height() / 2 - 5);
        EXPECT_EQ(focused.pixel(inside), plain.pixel(inside)) << control->metaObject()->className();
    }
}

TEST_F(WindowUse, OpenArchiveInTheFileMenuOpensItAsItsRowWould) {
    const QString archive = archiveOfTheWorkFiles("picked.orbx");
    TFormMain& form = open();
    QStringList items;
    for (const QAction* a : form.Menu().LumPopupMenuSongs->actions())
        if (!a->isSeparator()) items << a->text();
    EXPECT_EQ(items,
              QStringList({"Open Archive...", "Open Backup Folder...", "Help", "Check Update"}))
        << "one File menu holds every command";
    EXPECT_EQ(form.Menu().MenuOpenArchive->parent(), form.Menu().LumPopupMenuSongs);

    QString answer;
    form.Shelf().BrowseForArchive = [&] { return answer; };
    form.Menu().MenuOpenArchive->trigger();  // cancelled
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_TRUE(archiveRows().empty());

    answer = archive;
    form.Menu().MenuOpenArchive->trigger();
    EXPECT_EQ(entries().size(), 12);
    ASSERT_EQ(archiveRows().size(), 1u);
    EXPECT_TRUE(archiveRows()[0]->Showing());
    EXPECT_EQ(archiveRows()[0]->FilePath, GetShellPath(archive));
    EXPECT_TRUE(form.Copy().ButtonCopySMS()->isVisible()) << "offered, as text only";
    // Opened again: still one row.
    form.Menu().MenuOpenArchive->trigger();
    EXPECT_EQ(archiveRows().size(), 1u);
}

TEST_F(WindowUse, AnArchiveDroppedOntoTheWindowOpens) {
    const QString archive = archiveOfTheWorkFiles("dropped.ORBX");
    test::writeText(dir_.path() / "notes.txt", "not an archive");
    TFormMain& form = open();

    auto drag = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at(400, 200);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &drop);
        return drop.isAccepted();
    };
    const QUrl text = QUrl::fromLocalFile(toQString(dir_.path() / "notes.txt"));
    const QUrl missing = QUrl::fromLocalFile(toQString(dir_.path() / "gone.orbx"));
    EXPECT_FALSE(drag({text}));
    EXPECT_FALSE(drag({missing, QUrl("https://example.com/a.orbx")}));
    form.Busy().Hold(BusyState::Holder::Caller);  // refused while a read-out runs
    EXPECT_FALSE(drag({QUrl::fromLocalFile(archive)}));
    form.Busy().Release(BusyState::Holder::Caller);
    form.Conversations().SelectPerson(kAllPersonKey);  // and under the open copy options
    form.Copy().ShowCopyOptions();
    ASSERT_TRUE(form.Copy().PanelOption()->isVisible());
    EXPECT_FALSE(drag({QUrl::fromLocalFile(archive)}));
    form.ButtonCopyCancelClick();
    QApplication::processEvents();
    EXPECT_TRUE(entries().isEmpty());

    // The archive among other files: it is opened once the drop has returned.
    EXPECT_TRUE(drag({text, QUrl::fromLocalFile(archive)}));
    QTRY_COMPARE_WITH_TIMEOUT(entries().size(), 12, 10000);
    ASSERT_EQ(archiveRows().size(), 1u);
    EXPECT_TRUE(archiveRows()[0]->Showing());
}

TEST_F(WindowUse, CopyTextPutsABubblesTextOnTheClipboard) {
    TFormMain& form = openListed();
    form.SMSIndexClick(longestConversation());
    const QList<TQuillSMSPanel*> shown = bubbles();
    ASSERT_GE(shown.size(), 3);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("before");

    // The right-click menu.
    TQuillSMSPanel* first = shown[0];
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(20, 10),
                                first->mapToGlobal(QPoint(20, 10)));
    QApplication::sendEvent(first, &menuEvent);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Copy Text");
    menu->actions()[0]->trigger();
    menu->close();
    EXPECT_EQ(clipboard->text(), first->text());

    // Ctrl+C copies the bubble under the pointer, wherever the focus is.
    form.Notifier->setFocus();
    TQuillSMSPanel* third = shown[2];
    QCursor::setPos(third->mapToGlobal(third->rect().center()));
    type(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), third->text());
    EXPECT_EQ(clipboard->text(), "line 2");
    // With the pointer over no bubble it copies nothing.
    QCursor::setPos(form.mapToGlobal(QPoint(100, 20)));
    clipboard->setText("kept");
    type(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), "kept");
}

TEST_F(WindowUse, ArchiveWorkShowsItsPercentAndRefusesClicksMeanwhile) {
    TFormMain& form = openListed();
    form.Status().SetNotifierText("All SMS");
    form.Copy().ButtonCopySMS()->show();
    StatusRecorder status(form);
    std::atomic<bool> observed{false};
    bool busy = false, timerRan = false;
    // While the job waits, a timer of the window looks at it and clicks the copy button.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        timerRan = true;
        if (form.Status().NotifierText() != "Writing archive 30%") return;
        busy = form.Busy().IsBusy() && form.Work().ArchiveWorkRunning();
        QTest::mouseClick(form.Copy().ButtonCopySMS(), Qt::LeftButton, Qt::NoModifier,
                          form.Copy().ButtonCopySMS()->rect().center());
        observed = true;
    });
    look.start(10);
    form.Work().RunArchiveWork("Writing archive", [&](const std::function<void(double)>& progress) {
        progress(0.3);
        waitFor(observed);
        progress(1.0);
    });
    look.stop();
    EXPECT_TRUE(timerRan) << "the window's events went on";
    EXPECT_TRUE(observed);
    EXPECT_TRUE(busy);
    EXPECT_FALSE(form.Copy().PanelOption()->isVisible()) << "the click was refused";
    EXPECT_TRUE(status.saw("Writing archive 30%"));
    EXPECT_TRUE(status.saw("Writing archive 100%"));
    EXPECT_FALSE(form.Busy().IsBusy());
    EXPECT_FALSE(form.Work().ArchiveWorkRunning());
    EXPECT_EQ(form.Status().NotifierText(), "All SMS") << "the earlier text comes back";
    // Clicks work again, and a failure comes back to the caller.
    QTest::mouseClick(form.Copy().ButtonCopySMS(), Qt::LeftButton, Qt::NoModifier,
                      form.Copy().ButtonCopySMS()->rect().center());
    EXPECT_TRUE(form.Copy().PanelOption()->isVisible());
    EXPECT_THROW(form.Work().RunArchiveWork(
                     "Writing archive", [](const auto&) { throw std::runtime_error("disk full"); }),
                 std::runtime_error);
    EXPECT_FALSE(form.Busy().IsBusy());
}

TEST_F(WindowUse, AnIPhoneReportedDuringArchiveWorkKeepsTheWindowBusy) {
    TFormMain& form = openListed();
    std::atomic<bool> reported{false};
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (reported || !form.Work().ArchiveWorkRunning()) return;
        WindowMessage attach;
        attach.message = 0x004A;  // WM_COPYDATA
        attach.data = QByteArray("3\0\0", 3);
        form.WMCopyData(attach);
        reported = true;
    });
    look.start(10);
    form.Work().RunArchiveWork("Writing archive", [&](const std::function<void(double)>& progress) {
        progress(0.5);
        waitFor(reported);
    });
    look.stop();
    ASSERT_TRUE(reported);
    EXPECT_TRUE(form.Device().DevicePresent());
    EXPECT_TRUE(form.Busy().IsBusy())
        << "the device's read-out holds the window, not the archive's end";
}

TEST_F(WindowUse, AnIPhoneReportedWhileAConversationIsBuiltKeepsTheWindowBusy) {
    TFormMain& form = openListed();
    bool reported = false;
    // A timer of the window runs between two bubbles, as the link's messages do.
    QTimer::singleShot(0, &form, [&] {
        WindowMessage attach;
        attach.message = 0x004A;  // WM_COPYDATA
        attach.data = QByteArray("3\0\0", 3);
        form.WMCopyData(attach);
        reported = true;
    });
    form.SMSIndexClick(longestConversation());
    ASSERT_TRUE(reported);
    ASSERT_TRUE(inConversation());
    EXPECT_TRUE(form.Busy().IsBusy())
        << "the device's read-out holds the window, not the build's end";
}

TEST_F(WindowUse, WritingAndOpeningAnArchiveRunThroughTheWorker) {
    TFormMain& form = openListed();
    form.Copy().ShowCopyOptions();
    form.Copy().PanelOption()->RadioBoxorbx->setChecked(true);
    form.Copy().RadioBoxorbxClick();
    const fs::path target = dir_.path() / "all.orbx";
    form.Copy().PanelOption()->setPathText(toQString(target));
    StatusRecorder status(form);
    form.ButtonCopyOKClick();
    ASSERT_TRUE(fs::exists(target)) << log();
    EXPECT_TRUE(status.saw("Writing archive 100%")) << status.texts.join(" | ").toStdString();
    EXPECT_TRUE(status.saw("Opening archive 100%")) << status.texts.join(" | ").toStdString();
    EXPECT_EQ(entries().size(), 12);
    EXPECT_FALSE(form.Busy().IsBusy());

    // A row click opens it off the GUI thread as well.
    status.texts.clear();
    ASSERT_EQ(archiveRows().size(), 1u);
    archiveRows()[0]->setShowing(false);
    form.TreeViewPanelClick(archiveRows()[0]);
    EXPECT_TRUE(status.saw("Opening archive 100%")) << status.texts.join(" | ").toStdString();
}

TEST_F(WindowUse, AWindowClosedDuringArchiveWorkClosesOnceItIsDone) {
    TFormMain& form = open();
    std::atomic<bool> asked{false};
    bool stayedOpen = false;
    QTimer::singleShot(0, &form, [&] {
        form.close();
        stayedOpen = form.isVisible();
        asked = true;
    });
    bool finished = false;
    form.Work().RunArchiveWork("Opening archive", [&](const auto&) {
        waitFor(asked);
        finished = true;
    });
    EXPECT_TRUE(finished);
    EXPECT_TRUE(stayedOpen);
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 10000);
    // Closed as its close button closes it: the settings are written.
    EXPECT_TRUE(fs::exists(toPath(iniFile())));
}

TEST_F(WindowUse, AWindowAskedToCloseDuringArchiveWorkAndFreedBeforeItClosesSavesAllTheSame) {
    TFormMain& form = open();
    std::atomic<bool> asked{false};
    QTimer::singleShot(0, &form, [&] {
        form.close();
        asked = true;
    });
    form.Work().RunArchiveWork("Opening archive", [&](const auto&) { waitFor(asked); });
    ASSERT_TRUE(asked);
    ASSERT_FALSE(fs::exists(toPath(iniFile())));
    // The program ends before the window's own close comes round.
    form_.reset();
    EXPECT_TRUE(fs::exists(toPath(iniFile())));
}

TEST_F(WindowUse, AnArchiveHandedOverDuringArchiveWorkOpensAfterIt) {
    const QString handed = archiveOfTheWorkFiles("handed.orbx");
    TFormMain& form = open();
    std::atomic<bool> handedOver{false};
    bool openedMeanwhile = true;
    QTimer::singleShot(0, &form, [&] {
        // The second start is answered at once; the archive waits for the work.
        form.OpenHandedOffFile(handed);
        openedMeanwhile = !entries().isEmpty();
        handedOver = true;
    });
    form.Work().RunArchiveWork("Writing archive", [&](const auto&) { waitFor(handedOver); });
    EXPECT_TRUE(handedOver);
    EXPECT_FALSE(openedMeanwhile);
    QTRY_COMPARE_WITH_TIMEOUT(entries().size(), 12, 10000);
    ASSERT_EQ(archiveRows().size(), 1u);
    EXPECT_TRUE(archiveRows()[0]->Showing());
}

// The copy button copies the device's working files; once an archive handed over by a second
// start replaces the device's conversations on view, it goes, as for any other opened archive.
TEST_F(WindowUse, AnArchiveHandedOverWhileTheDeviceShowsTakesAwayTheCopyButton) {
    const QString handed = archiveOfTheWorkFiles("handed.orbx");
    TFormMain& form = open();
    form.Device().SetDevicePresent(true);
    form.Shelf().OpenTreeViewPanelByTag(ArchiveShelf::kDeviceRowTag);
    ASSERT_EQ(entries().size(), 12);
    ASSERT_TRUE(form.Copy().ButtonCopySMS()->isVisible());

    form.OpenHandedOffFile(handed);
    ASSERT_EQ(archiveRows().size(), 1u);
    ASSERT_TRUE(archiveRows()[0]->Showing());
    // Offered as text only: an archive is not written again from an archive.
    ASSERT_TRUE(form.Copy().ButtonCopySMS()->isVisible());
    form.Copy().ShowCopyOptions();
    EXPECT_TRUE(form.Copy().PanelOption()->RadioBoxorbx->isHidden());
    EXPECT_TRUE(form.Copy().PanelOption()->RadioBoxtxt->Checked());
}

// The end of the session closes the window while the password prompt of an archive is up; the
// prompt then returns with a password that opens it. The window has closed and removed its
// unpacked copies: it unpacks no readable copy of the archive that would outlive it.
TEST_F(WindowUse, AnArchiveWhosePromptOutlivesTheWindowIsNotUnpacked) {
    const fs::path archive = dir_.path() / "locked.orbx";
    writeOrbxArchive(archive, work() / "sdb.orb", work() / "sab.orb", "s3cret");
    TFormMain& form = open();
    bool answered = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        TFormEnterPass* prompt = form.Shelf().FormEnterPass();
        if (answered || !prompt || !prompt->isVisible()) return;
        answered = true;
        form.close();
        prompt->Password->setText("s3cret");
        prompt->ButtonEnterPass->click();
    });
    poll.start(0);
    form.Shelf().OpenArchiveFile(toQString(archive));
    poll.stop();
    ASSERT_TRUE(answered);
    form_.reset();
    EXPECT_FALSE(fs::exists(work() / kArchiveMessageFile));
    EXPECT_FALSE(fs::exists(work() / kArchiveAddressBookFile));
}

// An iPhone reported while the copy options are open starts a read-out that replaces the
// working files one by one: an archive written then would pair the new device's messages with
// the old address book under the name of what was on view. Ok writes no archive while the
// read-out runs; the options stay as they are, and Ok writes it once the run is over.
TEST_F(WindowUse, NoArchiveIsWrittenWhileAnIPhonesReadOutReplacesTheWorkingFiles) {
    TFormMain& form = openListed();
    form.Copy().ShowCopyOptions();
    form.Copy().PanelOption()->RadioBoxorbx->setChecked(true);
    form.Copy().RadioBoxorbxClick();
    const fs::path target = dir_.path() / "all.orbx";
    form.Copy().PanelOption()->setPathText(toQString(target));

    WindowMessage attach;
    attach.message = 0x004A;  // WM_COPYDATA
    attach.data = QByteArray("3\0\0", 3);
    form.WMCopyData(attach);
    WindowMessage serial = attach;
    serial.data = QByteArray("00008030-001A2B3C4D5E6F70\0", 26);
    form.WMCopyData(serial);
    ASSERT_TRUE(form.Device().BackupRunning());
    form.ButtonCopyOKClick();
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(form.Copy().PanelOption()->isVisible());
    EXPECT_TRUE(form.Status().NotifierText().startsWith("Wait"))
        << form.Status().NotifierText().toStdString();

    // This run's tool ends at once, having read nothing: the window stays busy for a run that
    // completes, but the copy is no longer held up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Device().BackupRunning(); }, 10000));
    form.ButtonCopyOKClick();
    EXPECT_TRUE(fs::exists(target)) << log();
}

// A prompt that comes up while archive work runs (the password of an encrypted iPhone whose
// read-out ends meanwhile) takes the user's answer: the work's end waits for the prompt, so a
// prompt that refused the user's clicks and keys would hold the window for ever.
TEST_F(WindowUse, APromptThatComesUpDuringArchiveWorkTakesTheUsersAnswer) {
    TFormMain& form = open();
    QDialog prompt(&form);
    auto* answer = new QPushButton("OK", &prompt);
    QObject::connect(answer, &QPushButton::clicked, &prompt, &QDialog::accept);
    std::atomic<bool> shown{false};
    int result = -1;
    QTimer::singleShot(0, &form, [&] {
        shown = true;
        result = prompt.exec();
    });
    const QDeadlineTimer deadline(5000);
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget() != &prompt) return;
        if (deadline.hasExpired()) {
            prompt.reject();  // the fault: the click never got through
            return;
        }
        QTest::mouseClick(answer, Qt::LeftButton);
    });
    user.start(20);
    form.Work().RunArchiveWork("Writing archive", [&](const auto&) { waitFor(shown); });
    user.stop();
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_FALSE(form.Work().ArchiveWorkRunning());
}

}  // namespace
}  // namespace quill
