#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QSettings>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "export/ArchiveShelf.h"
#include "export/BackupFileList.h"
#include "export/CopyFlow.h"
#include "export/FrmEnterPass.h"
#include "export/OrbxArchive.h"
#include "export/TreeViewByPanel.h"
#include "platform/Paths.h"
#include "shell/FrmMain.h"
#include "shell/LogClass.h"
#include "store/QuillSMSindexpanel.h"
#include "tests/support/Files.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/WindowTest.h"
#include "widgets/Button2.h"
#include "widgets/LumEdits.h"
#include "widgets/LumScrollBox.h"
#include "widgets/QVTButton.h"
#include "widgets/QVTButtonSmall.h"
#include "widgets/SkinArt.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// Answers the password prompt each time it shows, in turn, from inside its modal loop: a
// zero-delay timer looks for the visible prompt and runs the next step, which closes it. The
// texts the prompt showed are kept; a prompt beyond the steps is cancelled and counted.
class PromptScript {
public:
    using Step = std::function<void(TFormEnterPass&)>;

    PromptScript(TFormMain& form, std::vector<Step> steps) : form_(form), steps_(std::move(steps)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(0);
    }

    std::vector<QString> texts;
    int unexpected = 0;

private:
    void poll() {
        TFormEnterPass* prompt = form_.Shelf().FormEnterPass();
        if (!prompt || !prompt->isVisible() || QApplication::activeModalWidget() != prompt) return;
        texts.push_back(prompt->PromptText);
        if (next_ < steps_.size()) {
            steps_[next_++](*prompt);
        } else {
            ++unexpected;
            prompt->CloseButton->click();
        }
    }

    TFormMain& form_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    QTimer timer_;
};

void typeAndOk(TFormEnterPass& prompt, const QString& password) {
    prompt.Password->setText(password);
    prompt.ButtonEnterPass->click();
}

class ArchiveList : public test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        fs::create_directories(archives());
        test::writeSampleMessageDatabase((dir_.path() / "sdb.orb").string());
        test::writeSampleAddressBook((dir_.path() / "sab.orb").string());
    }

    fs::path archives() const { return dir_.path() / "archives"; }

    // An archive of the sample databases in the archives folder.
    QString archive(const std::string& name,
                    const std::string& password = kDefaultArchivePassword) {
        const fs::path target = archives() / name;
        writeOrbxArchive(target, dir_.path() / "sdb.orb", dir_.path() / "sab.orb", password);
        return toQString(target);
    }

    void saveList(const std::vector<QString>& paths) {
        std::string text;
        for (const QString& path : paths)
            text += path.toStdString() + "\r\n";
        test::writeText(work() / "bpath.bhl", text);
    }

    TFormMain& open() {
        makeWindow().show();
        return *form_;
    }

    std::vector<TTreeViewPanel*> archiveRows() const {
        std::vector<TTreeViewPanel*> rows;
        for (TTreeViewPanel* row : form_->Shelf().TreeViewPanels())
            if (!row->IsHeader && row->Tag != ArchiveShelf::kDeviceRowTag) rows.push_back(row);
        return rows;
    }
    std::vector<TTreeViewPanel*> showingRows() const {
        std::vector<TTreeViewPanel*> rows;
        for (TTreeViewPanel* row : form_->Shelf().TreeViewPanels())
            if (row->Showing()) rows.push_back(row);
        return rows;
    }
    qsizetype listedConversations() const {
        return ConversationView::pageContent(form_->Conversations().BasePanel())
            ->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly)
            .size();
    }
};

const QString kNeed = QStringLiteral("Need Password, Please Enter The Password.");
const QString kWrong = QStringLiteral("Wrong Password, Please Reenter.");

TEST_F(ArchiveList, StartsWithTheFixedRowsAndTheSavedArchives) {
    const QString kept = archive("kept.orbx");
    const QString capitals = archive("shouted.ORBX");
    QString sameInOtherCase = kept;
    sameInOtherCase.replace("kept", "KEPT");
    saveList({toQString(archives() / "gone.orbx"), kept, capitals, sameInOtherCase});

    open();
    const auto& rows = form_->Shelf().TreeViewPanels();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(rows[0]->IsHeader);
    EXPECT_EQ(rows[0]->DisplayText(), "Device");
    EXPECT_EQ(rows[1]->Tag, ArchiveShelf::kDeviceRowTag);
    EXPECT_EQ(rows[1]->DisplayText(), "No iPhone Detected");
    EXPECT_EQ(rows[1]->toolTip(), "Your iPhone Devices");
    EXPECT_TRUE(rows[1]->StateImages().empty());  // no device, no eject symbol
    EXPECT_EQ(rows[2]->DisplayText(), "Backup Files");
    EXPECT_EQ(rows[3]->DisplayText(), "kept.orbx");
    EXPECT_EQ(rows[3]->FilePath, kept);
    EXPECT_EQ(rows[3]->toolTip(), kept);
    EXPECT_EQ(rows[3]->Tag, 1);
    EXPECT_EQ(rows[3]->Level, 3);
    EXPECT_EQ(rows[3]->FilePassword, kDefaultArchivePassword);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i]->Position, i + 1);
        EXPECT_EQ(rows[i]->y(), 20 * i);
    }

    // Without a device, a click on the device row does nothing.
    form_->TreeViewPanelClick(rows[1]);
    EXPECT_FALSE(rows[1]->Showing());
    EXPECT_TRUE(form_->Copy().ButtonCopySMS()->isHidden());

    form_->close();
    EXPECT_EQ(test::readFile(work() / "bpath.bhl"), kept.toStdString() + "\r\n");
}

TEST_F(ArchiveList, AnArchiveUnderTheDefaultPasswordOpensWithoutAPrompt) {
    const QString path = archive("plain.orbx");
    saveList({path});
    open();
    PromptScript script(*form_, {});
    form_->TreeViewPanelClick(archiveRows().at(0));
    EXPECT_TRUE(script.texts.empty());
    EXPECT_EQ(showingRows(), archiveRows());
    EXPECT_GT(listedConversations(), 0);
    EXPECT_TRUE(fs::exists(work() / "sdbz.orb"));
    EXPECT_FALSE(form_->Copy().ButtonCopySMS()->isHidden()) << "offered, as text only";

    // The same file under another name (a symbolic link) is the same row.
    fs::create_symlink(toPath(path), dir_.path() / "link.orbx");
    QString password = form_->Shelf().DefaultArchivePassword();
    EXPECT_TRUE(form_->Shelf().UnZipORBXFile(toQString(dir_.path() / "link.orbx"), password));
    EXPECT_EQ(archiveRows().size(), 1u);
    EXPECT_TRUE(archiveRows().at(0)->Showing());
    EXPECT_TRUE(script.texts.empty());
}

TEST_F(ArchiveList, TheDefaultPasswordComesFromTheSettings) {
    {
        QSettings stored(toQString(dir_.path() / "settings.ini"), QSettings::IniFormat);
        stored.setValue("DefaultArchivePassword", "house-key");
    }
    saveList({archive("house.orbx", "house-key")});
    open();
    PromptScript script(*form_, {});
    EXPECT_EQ(archiveRows().at(0)->FilePassword, "house-key");
    form_->TreeViewPanelClick(archiveRows().at(0));
    EXPECT_TRUE(archiveRows().at(0)->Showing());
    EXPECT_TRUE(script.texts.empty());
}

TEST_F(ArchiveList, AUserPasswordIsAskedForUntilRightAndThenRemembered) {
    const QString secret = archive("secret.orbx", "s3cret");
    const QString plain = archive("plain.orbx");
    saveList({secret, plain});
    open();
    const auto rows = archiveRows();
    ASSERT_EQ(rows.size(), 2u);
    TTreeViewPanel* row = rows[0];
    ASSERT_EQ(row->FilePath, secret);
    const QRect main = form_->frameGeometry();
    QString enteredBefore;
    {
        PromptScript script(
            *form_,
            {
                [&](TFormEnterPass& prompt) {
                    EXPECT_EQ(prompt.size(), QSize(431, 229));
                    EXPECT_EQ(TFormEnterPass::renderFrame(prompt.size()).pixelColor(200, 140),
                              QColor(219, 219, 229));
                    const struct {
                        QWidget* control;
                        QRect place;
                        QString hint;
                    } controls[] = {
                        {prompt.LabelDecryptResult, {8, 40, 417, 57}, {}},
                        {prompt.Password, {136, 111, 233, 19}, {}},
                        {prompt.ButtonEnterPass, {96, 157, 96, 29}, {}},
                        {prompt.CloseButton, {239, 157, 92, 29}, {}},
                        {prompt.QVTButtonSmall1, {345, 6, 18, 18}, "Minimize"},
                        {prompt.QVTButtonSmall3, {369, 6, 18, 18}, kMakerWebAddress},
                        {prompt.QVTButtonSmall2, {393, 6, 18, 18}, "Close"},
                    };
                    for (const auto& c : controls) {
                        EXPECT_EQ(c.control->geometry(), c.place)
                            << c.control->metaObject()->className();
                        EXPECT_EQ(c.control->toolTip(), c.hint);
                    }
                    EXPECT_EQ(prompt.Label1->pos(), QPoint(40, 112));
                    EXPECT_EQ(prompt.Label1->text(), "Enter Password:");
                    EXPECT_EQ(prompt.ButtonEnterPass->Caption(), "OK");
                    EXPECT_EQ(prompt.CloseButton->Caption(), "Cancel");
                    EXPECT_EQ(prompt.pos(), QPoint(main.left() + (main.width() - 431) / 2,
                                                   main.top() + (main.height() - 229) / 2));
                    EXPECT_EQ(prompt.Password->echoMode(), QLineEdit::Password);
                    EXPECT_EQ(prompt.Password->style()->styleHint(
                                  QStyle::SH_LineEdit_PasswordCharacter, nullptr, prompt.Password),
                              '*');
                    EXPECT_EQ(prompt.LabelDecryptResult->alignment(),
                              Qt::AlignHCenter | Qt::AlignTop);
                    EXPECT_FALSE(prompt.mask().contains(QPoint(0, 0)));
                    EXPECT_TRUE(prompt.mask().contains(QPoint(215, 0)));
                    EXPECT_EQ(prompt.focusWidget(), prompt.Password);
                    typeAndOk(prompt, "wrong");
                },
                [&](TFormEnterPass& prompt) {
                    enteredBefore = prompt.Password->text();
                    // Enter in the edit is OK.
                    prompt.Password->setText("s3cret");
                    QTest::keyClick(prompt.Password, Qt::Key_Return);
                },
            });
        form_->TreeViewPanelClick(row);
        const QString file = "File " + secret + "\r\n";
        EXPECT_EQ(script.texts, (std::vector<QString>{file + kNeed, file + kWrong}));
        EXPECT_EQ(script.unexpected, 0);
    }
    EXPECT_EQ(enteredBefore, "wrong");  // the edit keeps the last entry
    EXPECT_EQ(row->FilePassword, "s3cret");
    EXPECT_EQ(showingRows(), std::vector<TTreeViewPanel*>{row});
    EXPECT_GT(listedConversations(), 0);
    EXPECT_EQ(archiveRows().size(), 2u);

    // The row opens without a prompt for the rest of the run.
    PromptScript none(*form_, {});
    form_->TreeViewPanelClick(rows[1]);
    EXPECT_FALSE(row->Showing());
    form_->TreeViewPanelClick(row);
    EXPECT_TRUE(row->Showing());
    EXPECT_TRUE(none.texts.empty());
}

TEST_F(ArchiveList, CancellingThePromptEmptiesTheMessageAreaAndMarksNoRow) {
    const QString plain = archive("plain.orbx");
    const QString secret = archive("secret.orbx", "s3cret");
    const std::vector<std::pair<const char*, PromptScript::Step>> ways = {
        {"Cancel", [](TFormEnterPass& p) { p.CloseButton->click(); }},
        {"the close button", [](TFormEnterPass& p) { p.QVTButtonSmall2->click(); }},
        {"Escape", [](TFormEnterPass& p) { QTest::keyClick(p.Password, Qt::Key_Escape); }},
    };
    open();
    for (const auto& [way, step] : ways) {
        SCOPED_TRACE(way);
        QString password = form_->Shelf().DefaultArchivePassword();
        ASSERT_TRUE(form_->Shelf().UnZipORBXFile(plain, password));
        form_->Conversations().GenerateSMSIndexPanel(work() / "sdbz.orb", work() / "sabz.orb");
        ASSERT_GT(listedConversations(), 0);
        const std::string unpacked = test::readFile(work() / "sdbz.orb");

        PromptScript script(*form_, {step});
        EXPECT_FALSE(form_->Shelf().UnZipORBXFile(secret, password));
        EXPECT_EQ(script.texts.size(), 1u);
        EXPECT_TRUE(form_->Shelf().FormEnterPass()->Cancelled);
        EXPECT_TRUE(showingRows().empty());
        EXPECT_EQ(listedConversations(), 0);
        EXPECT_EQ(archiveRows().size(), 1u);  // the cancelled archive is not listed
        EXPECT_EQ(test::readFile(work() / "sdbz.orb"), unpacked);
    }
}

// A damaged archive, or one under an encryption the program does not write, is no password
// problem: no prompt, "UnZip:" in the log and the reason on the status line.
TEST_F(ArchiveList, DamageOrAnUnsupportedEncryptionIsToldWithoutAPrompt) {
    const QString secret = archive("damaged.orbx", "s3cret");
    std::string zip = test::readFile(toPath(secret));
    const std::size_t second = zip.find("PK\x03\x04", 4);
    ASSERT_NE(second, std::string::npos);
    for (std::size_t i = second + 200; i < second + 210; ++i)
        zip[i] = char(zip[i] ^ 0x55);
    test::writeFile(toPath(secret).string(), {zip.begin(), zip.end()});
    open();
    PromptScript script(*form_, {});
    QString password = "s3cret";
    EXPECT_FALSE(form_->Shelf().UnZipORBXFile(secret, password));
    EXPECT_TRUE(script.texts.empty());
    EXPECT_EQ(form_->Status().NotifierText().left(24), "The archive is damaged: ");
    EXPECT_NE(test::readFile(work() / "apcesp.cnt").find("UnZip:   DestDir:"), std::string::npos);
    EXPECT_FALSE(fs::exists(work() / "sdbz.orb"));
}

TEST_F(ArchiveList, TheWindowSystemsCloseTriesTheLastEntryAgain) {
    const QString secret = archive("secret.orbx", "s3cret");
    open();
    bool cancelledAfterClose = true;
    PromptScript script(*form_, {
                                    [](TFormEnterPass& p) { p.close(); },
                                    [&](TFormEnterPass& p) {
                                        cancelledAfterClose = p.Cancelled;
                                        typeAndOk(p, "wrong");
                                    },
                                    [](TFormEnterPass& p) {
                                        p.Password->setText("s3cret");  // typed, not confirmed
                                        p.close();
                                    },
                                    [](TFormEnterPass& p) { p.CloseButton->click(); },
                                });
    QString password = form_->Shelf().DefaultArchivePassword();
    EXPECT_FALSE(form_->Shelf().UnZipORBXFile(secret, password));
    const QString file = "File " + secret + "\r\n";
    EXPECT_EQ(script.texts,
              (std::vector<QString>{file + kNeed, file + kWrong, file + kWrong, file + kWrong}));
    EXPECT_FALSE(cancelledAfterClose);
}

TEST_F(ArchiveList, AnArchiveOpenedWhileThePromptWaitsIsNotOpened) {
    const QString first = archive("first.orbx", "one");
    const QString second = archive("second.orbx", "two");
    open();
    bool secondOpened = true;
    PromptScript script(*form_, {[&](TFormEnterPass& p) {
        QString password;
        secondOpened = form_->Shelf().UnZipORBXFile(second, password);
        typeAndOk(p, "one");
    }});
    QString password;
    EXPECT_TRUE(form_->Shelf().UnZipORBXFile(first, password));
    EXPECT_FALSE(secondOpened);
    EXPECT_EQ(script.texts.size(), 1u);
    EXPECT_EQ(archiveRows().size(), 1u);
}

TEST_F(ArchiveList, WhatIsNoArchiveOpensNothing) {
    test::writeText(archives() / "text.orbx", "not a zip archive");
    const QString half = toQString(archives() / "half.orbx");
    test::writeText(toPath(half), test::readFile(toPath(archive("whole.orbx"))).substr(0, 300));
    open();
    PromptScript script(*form_, {});
    for (const QString& path : {QString(), toQString(archives() / "missing.orbx"),
                                toQString(archives() / "text.orbx"), half}) {
        QString password = form_->Shelf().DefaultArchivePassword();
        EXPECT_FALSE(form_->Shelf().UnZipORBXFile(path, password)) << path.toStdString();
    }
    EXPECT_TRUE(script.texts.empty());
    EXPECT_TRUE(archiveRows().empty());
    EXPECT_NE(log().find("UnZipORBXFile: "), std::string::npos);
}

TEST_F(ArchiveList, RemovingAMiddleRowMovesTheRowsBelowUpAndKeepsTheTags) {
    const QString a = archive("a.orbx"), b = archive("b.orbx"), c = archive("c.orbx");
    saveList({a, b, c});
    open();
    auto rows = archiveRows();
    ASSERT_EQ(rows.size(), 3u);
    // Saved archives are added from the last in sorted order to the first.
    EXPECT_EQ(rows[0]->FilePath, c);
    EXPECT_EQ(rows[1]->FilePath, b);
    EXPECT_EQ(rows[2]->FilePath, a);
    // A tag that no row has moves nothing.
    form_->Shelf().DelTreeViewPanel(99);
    EXPECT_EQ(rows[2]->Position, 6);
    form_->TreeViewPanelClick(rows[0]);
    ASSERT_GT(listedConversations(), 0);

    form_->Shelf().PopupMenuTreeVPorbx()->setProperty("Tag", rows[1]->Tag);
    form_->Shelf().MenuItemRemoveClick();
    rows = archiveRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->Tag, 1);
    EXPECT_EQ(rows[0]->y(), 60);
    EXPECT_EQ(rows[1]->Tag, 3);
    EXPECT_EQ(rows[1]->Position, 5);
    EXPECT_EQ(rows[1]->y(), 80);
    EXPECT_EQ(listedConversations(), 0);  // every removal empties the message area
    EXPECT_TRUE(fs::exists(toPath(b)));   // the archive itself stays

    // A new archive gets the next number, never a reused one.
    QString password = form_->Shelf().DefaultArchivePassword();
    ASSERT_TRUE(form_->Shelf().UnZipORBXFile(archive("d.orbx"), password));
    EXPECT_EQ(archiveRows().back()->DisplayText(), "d.orbx");
    EXPECT_EQ(showingRows(), std::vector<TTreeViewPanel*>{archiveRows().back()});
    EXPECT_TRUE(
        form_->Shelf().BackupFileList()->Contains(toQString(archives() / "d.orbx").toStdString()));
    EXPECT_EQ(archiveRows().back()->Tag, 4);
    EXPECT_EQ(archiveRows().back()->Position, 6);

    form_->close();
    EXPECT_EQ(test::readFile(work() / "bpath.bhl"),
              (a + "\r\n" + c + "\r\n" + toQString(archives() / "d.orbx") + "\r\n").toStdString());
}

TEST_F(ArchiveList, AClickOnTheArchiveRowThatShowsDoesNothing) {
    saveList({archive("plain.orbx")});
    open();
    TTreeViewPanel* row = archiveRows().at(0);
    form_->TreeViewPanelClick(row);
    ASSERT_TRUE(row->Showing());
    fs::remove(work() / "sdbz.orb");
    form_->Copy().ButtonCopySMS()->show();
    form_->TreeViewPanelClick(row);
    EXPECT_FALSE(fs::exists(work() / "sdbz.orb"));
    EXPECT_FALSE(form_->Copy().ButtonCopySMS()->isHidden());
    EXPECT_GT(listedConversations(), 0);
}

TEST_F(ArchiveList, TheDeviceRowShowsTheDeviceAndEjectForgetsIt) {
    open();
    test::writeSampleMessageDatabase((work() / "sdb.orb").string());
    test::writeSampleAddressBook((work() / "sab.orb").string());
    form_->Device().SetDevicePresent(true);
    form_->Shelf().ChangeDeviceRow("iPhone", "Click to Read Your iPhone SMS.");
    TTreeViewPanel* device = form_->Shelf().FindTreeViewPanel(ArchiveShelf::kDeviceRowTag);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Position, 2);
    EXPECT_EQ(device->StateImages().size(), 3u);

    form_->Busy().Hold(BusyState::Holder::Caller);  // ignored while a read-out runs
    form_->TreeViewPanelClick(device);
    EXPECT_FALSE(device->Showing());
    form_->Busy().Release(BusyState::Holder::Caller);

    form_->TreeViewPanelClick(device);
    EXPECT_TRUE(device->Showing());
    EXPECT_FALSE(form_->Copy().ButtonCopySMS()->isHidden());
    EXPECT_EQ(form_->Status().NotifierText(), "SMS in your iPhone");
    const qsizetype listed = listedConversations();
    EXPECT_GT(listed, 0);
    form_->TreeViewPanelClick(device);  // a showing device row reads the files again
    EXPECT_EQ(listedConversations(), listed);

    // A press on the eject symbol shows the device, then ejects it; so does "Eject" in the
    // device row's menu.
    for (const bool byMenu : {false, true}) {
        SCOPED_TRACE(byMenu);
        form_->Device().SetDevicePresent(true);
        form_->Shelf().ChangeDeviceRow("iPhone", "Click to Read Your iPhone SMS.");
        device = form_->Shelf().FindTreeViewPanel(ArchiveShelf::kDeviceRowTag);
        QStringList items;
        QTimer chooser;
        QObject::connect(&chooser, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* action : menu->actions())
                items << action->text();
            menu->close();
            menu->actions().at(0)->trigger();
        });
        chooser.start(0);
        if (byMenu)
            QTest::mousePress(device, Qt::RightButton, {}, QPoint(30, 10));
        else
            QTest::mousePress(device, Qt::LeftButton, {}, QPoint(device->width() - 8, 10));
        EXPECT_EQ(items, byMenu ? QStringList{"Eject"} : QStringList{});
        EXPECT_FALSE(form_->Device().DevicePresent());
    }
    device = form_->Shelf().FindTreeViewPanel(ArchiveShelf::kDeviceRowTag);
    EXPECT_EQ(device->DisplayText(), "No iPhone Detected");
    EXPECT_EQ(device->Position, 2);
    EXPECT_EQ(device->y(), 20);
    EXPECT_TRUE(device->StateImages().empty());
    EXPECT_EQ(form_->Shelf().TreeViewPanels().size(), 3u);
}

TEST_F(ArchiveList, APressOnAnArchiveRowsTriangleOpensItAndThenItsMenu) {
    saveList({archive("plain.orbx")});
    open();
    TTreeViewPanel* row = archiveRows().at(0);
    QStringList shownItems;
    bool pressedWhileOpen = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* action : menu->actions())
            if (action->isVisible()) shownItems << action->text();
        pressedWhileOpen = row->ButtonPressed();
        menu->close();
    });
    closer.start(0);
    QTest::mousePress(row, Qt::LeftButton, {}, QPoint(row->width() - 8, 10));
    EXPECT_TRUE(row->Showing());
    EXPECT_EQ(shownItems, (QStringList{"Remove", "Open Directory"}));
    EXPECT_EQ(form_->Shelf().PopupMenuTreeVPorbx()->property("Tag").toInt(), row->Tag);
    EXPECT_TRUE(pressedWhileOpen);
    EXPECT_FALSE(row->ButtonPressed());

    // "Open Directory" shows the row's archive selected in the file manager.
    QStringList shownFiles;
    form_->ShowInFileManager = [&](const QString& file, const std::function<void()>&) {
        shownFiles << file;
    };
    form_->Shelf().MenuItemOpenDirectoryClick();
    EXPECT_EQ(shownFiles, QStringList{row->FilePath});

    // A press outside the zone sets no pressed state.
    QTest::mousePress(row, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_FALSE(row->ButtonPressed());
    QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(20, 10));
}

TEST_F(ArchiveList, ASavedListThatCannotBeWrittenIsLoggedAndTheShutDownFinishes) {
    fs::create_directories(work() / "bpath.bhl");
    open();
    form_->Copy().SetSaveType("2");
    form_->close();
    EXPECT_NE(log().find("WriteIniFile:"), std::string::npos);
    EXPECT_EQ(form_->Shelf().BackupFileList(), nullptr);
    QSettings stored(toQString(dir_.path() / "settings.ini"), QSettings::IniFormat);
    EXPECT_EQ(stored.value("ST").toString(), "2");  // the settings are still written
}

TEST(TreeViewRow, PaintsTheRightHandButtonForItsState) {
    const QImage strip = loadArt("IMAGELISTORBXPANELR");
    const struct {
        bool showing, pressed;
        int image;
    } cases[] = {{false, false, 0}, {false, true, 0}, {true, false, 1}, {true, true, 2}};
    for (const auto& c : cases) {
        TreeRowFace face;
        face.showing = c.showing;
        face.buttonPressed = c.pressed;
        for (int i = 0; i < 3; ++i)
            face.stateImages.push_back(strip.copy(14 * i, 0, 14, 14));
        const QImage row = renderTreeViewRow(face, {211, 20});
        TreeRowFace bare = face;
        bare.stateImages.clear();
        QImage expected = renderTreeViewRow(bare, {211, 20});
        {
            QPainter painter(&expected);
            painter.drawImage(211 - 14 - 2, 3, face.stateImages[c.image]);
        }
        EXPECT_EQ(row, expected) << c.showing << c.pressed;
    }
    // A header has the row colour and no showing background even when marked.
    TreeRowFace header;
    header.isHeader = true;
    header.showing = true;
    EXPECT_EQ(renderTreeViewRow(header, {211, 20}).pixelColor(100, 1), kTreeRowColour);
}

}  // namespace
}  // namespace quill
