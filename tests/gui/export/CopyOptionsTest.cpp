#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSettings>
#include <QShortcut>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "device/DeviceRun.h"
#include "export/ArchiveShelf.h"
#include "export/BackupFileList.h"
#include "export/CopyFlow.h"
#include "export/CopyOptionsPanel.h"
#include "export/FrmEnterPass.h"
#include "export/HtmlExport.h"
#include "export/OrbxArchive.h"
#include "export/TreeViewByPanel.h"
#include "platform/Paths.h"
#include "shell/FrmMain.h"
#include "shell/LogClass.h"
#include "store/QuillSMSindexpanel.h"
#include "store/QuillSMSpanel.h"
#include "tests/support/AttachmentBackups.h"
#include "tests/support/Files.h"
#include "tests/support/MessageSchemas.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/WindowTest.h"
#include "widgets/Button1.h"
#include "widgets/Button2.h"
#include "widgets/Gauge.h"
#include "widgets/LumEdits.h"
#include "widgets/LumScrollBox.h"
#include "widgets/QVTButton.h"
#include "widgets/XP_Button_Small.h"
#include "widgets/XP_CheckBox.h"
#include "widgets/XP_RadioBox.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kStart = 1'700'000'000;
// "yyyy-m-d h-m-s" without leading zeros.
const QString kStamp = QStringLiteral(R"(\d{4}-\d{1,2}-\d{1,2} \d{1,2}-\d{1,2}-\d{1,2})");

// Cancels every password prompt that shows, from inside its modal loop, and counts them: a copy
// that opens its own archive must never ask.
class PromptCounter {
public:
    explicit PromptCounter(TFormMain& form) : form_(form) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            TFormEnterPass* prompt = form_.Shelf().FormEnterPass();
            if (!prompt || !prompt->isVisible() || QApplication::activeModalWidget() != prompt)
                return;
            ++count;
            prompt->CloseButton->click();
        });
        timer_.start(0);
    }
    int count = 0;

private:
    TFormMain& form_;
    QTimer timer_;
};

// A main window over a private work folder and settings, with a read-out of two conversations
// in its working files: one of a contact whose name holds characters no file name may hold.
class CopyOptions : public test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        test::createAddressBook((work() / "sab.orb").string(),
                                {{1, "A/C:", "Who?", {"555-201-1234"}}});
        test::createMessageDatabase((work() / "sdb.orb").string(),
                                    {{"5552011234", kStart, "hello", 2},
                                     {"5552011234", kStart + 60, "hi back", 3},
                                     {"5559990000", kStart + 120, "unknown", 2}});
    }

    fs::path exports() const { return dir_.path() / "exports"; }

    TFormMain& open() {
        makeWindow();
        form_->Copy().BrowseForFolder = [this](const QString& proposed, const QString& filter) {
            browsed_.append({proposed, filter});
            return dialogAnswer_;
        };
        form_->ShowInFileManager = [this](const QString& file,
                                          const std::function<void()>& failed) {
            shownFiles_.append(file);
            if (fileManagerMissing_) failed();
        };
        form_->show();
        form_->Conversations().GenerateSMSIndexPanel(work() / "sdb.orb", work() / "sab.orb");
        return *form_;
    }

    TPanelOption& panel() const { return *form_->Copy().PanelOption(); }

    // Shows the conversation of the named contact and opens the copy options for it.
    void copyOneConversation() {
        // The views hold still while the options are open.
        form_->ButtonCopyCancelClick();
        for (auto* entry : ConversationView::pageContent(form_->Conversations().BasePanel())
                               ->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly))
            if (entry->texts().name == "A/C: Who?") form_->SMSIndexClick(entry);
        ASSERT_EQ(form_->Conversations().Store().SelectedPerson, "A/C: Who?");
        form_->Copy().ShowCopyOptions();
    }

    // Back to the list of all conversations and the copy options for them.
    void copyAll() {
        form_->ButtonCopyCancelClick();
        form_->Button1OnClick();
        ASSERT_EQ(form_->Conversations().Store().SelectedPerson, kAllPersonKey);
        form_->Copy().ShowCopyOptions();
    }

    void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

    qsizetype listedConversations() const {
        return ConversationView::pageContent(form_->Conversations().BasePanel())
            ->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly)
            .size();
    }

    // The archive rows of the list with this path.
    std::vector<TTreeViewPanel*> rowsOf(const fs::path& archive) const {
        std::vector<TTreeViewPanel*> rows;
        for (TTreeViewPanel* row : form_->Shelf().TreeViewPanels())
            if (row->FilePath == GetShellPath(toQString(archive))) rows.push_back(row);
        return rows;
    }

    // After Ok: the archive was opened without a prompt, is listed once and showing, and its
    // conversations are on view from the unpacked files, which are copied as text only.
    void expectOpenedAndListed(const fs::path& archive, const PromptCounter& prompts) {
        EXPECT_EQ(prompts.count, 0);
        const auto rows = rowsOf(archive);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_TRUE(rows[0]->Showing());
        ASSERT_NE(form_->Shelf().BackupFileList(), nullptr);
        EXPECT_TRUE(form_->Shelf().BackupFileList()->Contains(
            GetShellPath(toQString(archive)).toStdString()));
        EXPECT_EQ(test::readFile(work() / "sdbz.orb"), test::readFile(work() / "sdb.orb"));
        EXPECT_EQ(test::readFile(work() / "sabz.orb"), test::readFile(work() / "sab.orb"));
        EXPECT_EQ(listedConversations(), 2);
        EXPECT_EQ(form_->Conversations().Store().SelectedPerson, kAllPersonKey);
        EXPECT_TRUE(panel().isHidden());
        EXPECT_FALSE(form_->Copy().ButtonCopySMS()->isHidden());
        form_->Copy().ShowCopyOptions();
        EXPECT_TRUE(panel().RadioBoxorbx->isHidden());
        EXPECT_TRUE(panel().RadioBoxtxt->Checked());
        EXPECT_EQ(form_->Copy().SaveType(), "2");
        // A web page is offered beside the text file.
        EXPECT_FALSE(panel().RadioBoxhtml->isHidden());
        form_->ButtonCopyCancelClick();
    }

    QString dialogAnswer_;
    QList<QPair<QString, QString>> browsed_;
    QStringList shownFiles_;
    bool fileManagerMissing_ = false;
};

TEST_F(CopyOptions, OneConversationIsCopiedAsTextUnderItsCleanedName) {
    TFormMain& form = open();
    form.Copy().ShowCopyOptions();
    EXPECT_TRUE(panel().isVisible());
    EXPECT_EQ(panel().PanelOptionTitle->text(), "Copy All SMS");
    EXPECT_TRUE(panel().RadioBoxorbx->Checked());
    click(panel().CheckBoxProtectByPass);
    ASSERT_TRUE(panel().Password->isVisible());

    copyOneConversation();
    EXPECT_EQ(panel().PanelOptionTitle->text(), "Copy SMS from A/C: Who?");
    EXPECT_TRUE(panel().RadioBoxorbx->isHidden());
    EXPECT_TRUE(panel().RadioBoxtxt->Checked());
    EXPECT_FALSE(panel().RadioBoxorbx->Checked());
    EXPECT_EQ(form.Copy().SaveType(), "2");
    EXPECT_FALSE(panel().CheckBoxProtectByPass->Checked());
    EXPECT_FALSE(panel().CheckBoxProtectByPass->isEnabled());
    EXPECT_FALSE(panel().Password->isVisible());
    EXPECT_FALSE(panel().GaugePassStrong->isVisible());
    EXPECT_FALSE(panel().Label6->isVisible());
    const QString path = panel().Path->text();
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(form.Copy().SavePath()) +
                                   "AC Who" + kStamp + R"(\.txt$)")
                    .match(path)
                    .hasMatch())
        << path.toStdString();
    EXPECT_EQ(panel().Path->toolTip(), path);

    // Back on the list, the text type stays until the user picks the archive again.
    copyAll();
    EXPECT_FALSE(panel().RadioBoxorbx->isHidden());
    EXPECT_TRUE(panel().RadioBoxtxt->Checked());
    EXPECT_TRUE(
        QRegularExpression("/" + kStamp + R"(\.txt$)").match(panel().Path->text()).hasMatch());
    click(panel().RadioBoxorbx);
    EXPECT_EQ(form.Copy().SaveType(), "1");
    EXPECT_TRUE(panel().Path->text().endsWith(".orbx"));
    EXPECT_TRUE(panel().CheckBoxProtectByPass->isEnabled());

    click(form.Copy().ButtonCopyCancel());
    EXPECT_TRUE(panel().isHidden());
}

TEST_F(CopyOptions, AWebPageCopyWritesTheIndexAndAPageForEachConversationOrOnePage) {
    TFormMain& form = open();
    fs::create_directories(exports());
    form.Copy().SetSavePath(toQString(exports()) + u'/');
    form.Copy().ShowCopyOptions();
    click(panel().CheckBoxProtectByPass);
    click(panel().RadioBoxhtml);
    EXPECT_EQ(form.Copy().SaveType(), "4");
    EXPECT_TRUE(panel().Path->text().endsWith(".html"));
    EXPECT_FALSE(panel().CheckBoxProtectByPass->isEnabled());
    EXPECT_FALSE(panel().Password->isVisible());
    const QString index = panel().Path->text();
    click(form.Copy().ButtonCopyOK());
    EXPECT_TRUE(panel().isHidden());
    ASSERT_TRUE(QFileInfo::exists(index));
    const std::string indexText = test::readFile(toPath(index));
    EXPECT_NE(indexText.find("A/C: Who?"), std::string::npos);
    const fs::path folder = HtmlFilesFolder(toPath(index));
    int pages = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".html") ++pages;
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(shownFiles_, QStringList{index});
    EXPECT_TRUE(form.Status().NotifierText().startsWith("Saved to "));

    // One conversation keeps the web page once chosen, and gives one page of its own.
    copyOneConversation();
    EXPECT_TRUE(panel().RadioBoxhtml->Checked());
    EXPECT_FALSE(panel().RadioBoxtxt->Checked());
    const QString page = panel().Path->text();
    EXPECT_TRUE(page.endsWith(".html"));
    click(form.Copy().ButtonCopyOK());
    const std::string pageText = test::readFile(toPath(page));
    EXPECT_NE(pageText.find("hi back"), std::string::npos);
    EXPECT_EQ(pageText.find("unknown"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(HtmlFilesFolder(toPath(page))));
}

TEST_F(CopyOptions, TheWebPageAndTheArchiveOfAReadOutKeepItsPictures) {
    // A read-out whose message carries a picture (copied into the work folder) and a file the
    // backup lacked.
    fs::remove(work() / "sdb.orb");
    {
        test::ModernMessageDatabase db((work() / "sdb.orb").string());
        const auto ann = db.AddHandle("+15552011234");
        const auto chat = db.AddChat("+15552011234", "", {ann});
        db.AddMessage({.text = "see \xEF\xBF\xBC\xEF\xBF\xBC",
                       .handle = ann,
                       .chat = chat,
                       .date = test::ModernMessageDatabase::Seconds(kStart),
                       .files = {{"~/Library/SMS/Attachments/ab/11/G1/IMG_1.png", "IMG_1.png",
                                  "image/png", "public.png"},
                                 {"~/Library/SMS/Attachments/cd/12/G2/lost.pdf", "lost.pdf",
                                  "application/pdf", ""}}});
    }
    const std::string png = test::pngPicture(40, 30, 0x3366cc);
    const fs::path picture = work() / "attachments/Library/SMS/Attachments/ab/11/G1/IMG_1.png";
    fs::create_directories(picture.parent_path());
    test::writeText(picture, png);

    TFormMain& form = open();
    form.Device().SetDevicePresent(true);
    form.TreeViewPanelClick(form.Shelf().FindTreeViewPanel(ArchiveShelf::kDeviceRowTag));
    ASSERT_EQ(listedConversations(), 1);
    fs::create_directories(exports());
    form.Copy().SetSavePath(toQString(exports()) + u'/');

    // The web page shows the picture from its own folder and names the missing file.
    form.Copy().ShowCopyOptions();
    click(panel().RadioBoxhtml);
    const QString index = panel().Path->text();
    click(form.Copy().ButtonCopyOK());
    ASSERT_TRUE(panel().isHidden()) << log();
    int images = 0;
    for (const auto& entry : fs::recursive_directory_iterator(HtmlFilesFolder(toPath(index)))) {
        if (entry.path().extension() == ".png") {
            EXPECT_EQ(test::readFile(entry.path()), png);
            ++images;
        }
        if (entry.path().extension() == ".html") {
            const std::string page = test::readFile(entry.path());
            EXPECT_NE(page.find("<img src="), std::string::npos);
            EXPECT_NE(page.find("lost.pdf"), std::string::npos);
        }
    }
    EXPECT_EQ(images, 1);

    // The archive keeps the picture; opened at once, it shows it from its own folder.
    form.Copy().ShowCopyOptions();
    click(panel().RadioBoxorbx);
    const fs::path archive = exports() / "all.orbx";
    dialogAnswer_ = toQString(archive);
    click(panel().ButtonOpen);
    PromptCounter prompts(form);
    click(form.Copy().ButtonCopyOK());
    EXPECT_EQ(prompts.count, 0);
    const fs::path restored = work() / "attachmentsz/Library/SMS/Attachments/ab/11/G1/IMG_1.png";
    ASSERT_TRUE(fs::exists(restored)) << log();
    EXPECT_EQ(test::readFile(restored), png);
    auto* entry = ConversationView::pageContent(form.Conversations().BasePanel())
                      ->findChild<TQuillSMSIndexPanel*>();
    ASSERT_NE(entry, nullptr);
    form.SMSIndexClick(entry);
    auto* bubble = ConversationView::pageContent(form.Conversations().BasePanel())
                       ->findChild<TQuillSMSPanel*>();
    ASSERT_NE(bubble, nullptr);
    ASSERT_EQ(bubble->attachments().size(), 2u);
    EXPECT_EQ(bubble->attachments()[0].file, restored);
    EXPECT_TRUE(bubble->attachments()[0].picture);
    // The archive's readable copies go when the window closes.
    form.close();
    EXPECT_FALSE(fs::exists(work() / "attachmentsz"));
}

TEST_F(CopyOptions, NothingToCopyBeforeAnyConversationWasShown) {
    TFormMain& form = open();
    form.Conversations().SelectPerson({});
    form.Copy().ShowCopyOptions();
    EXPECT_TRUE(panel().isHidden());
}

TEST_F(CopyOptions, AnExportFolderStoredWithoutTheFinalSeparatorStillHoldsTheCopy) {
    fs::create_directories(exports());
    QSettings(iniFile(), QSettings::IniFormat).setValue("SP", toQString(exports()));
    TFormMain& form = open();
    form.Copy().ShowCopyOptions();
    EXPECT_EQ(QFileInfo(panel().Path->text()).absolutePath(), toQString(exports()));
    click(panel().ButtonOpen);
    ASSERT_EQ(browsed_.size(), 1);
    EXPECT_EQ(QFileInfo(browsed_[0].first).absolutePath(), toQString(exports()));
}

TEST_F(CopyOptions, AChosenPathKeepsItsFolderWhenTheTypeChanges) {
    TFormMain& form = open();
    form.Copy().ShowCopyOptions();
    click(panel().RadioBoxtxt);
    const QString folder = toQString(exports() / "my.folder") + "/";

    struct Case {
        QString chosen;
        void (CopyFlow::*type)();
        QString expected;
    } cases[] = {
        {folder + "name.txt", &CopyFlow::RadioBoxorbxClick, folder + "name.orbx"},
        {folder + "name.v2.orbx", &CopyFlow::RadioBoxtxtClick, folder + "name.v2.txt"},
        {folder + "no extension", &CopyFlow::RadioBoxorbxClick, folder + "no extension.orbx"},
        {folder + "name.txt", &CopyFlow::RadioBoxxlsClick, folder + "name.xls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        const QString extension = form.Copy().GetSaveExtension();
        const QString proposedFolder = form.Copy().SavePath();
        browsed_.clear();
        dialogAnswer_ = c.chosen;
        click(panel().ButtonOpen);
        ASSERT_EQ(browsed_.size(), 1);
        EXPECT_TRUE(browsed_[0].first.startsWith(proposedFolder));
        EXPECT_TRUE(browsed_[0].first.endsWith(extension));
        EXPECT_EQ(browsed_[0].second, extension + " (*" + extension + ")");
        EXPECT_EQ(panel().Path->text(), c.chosen);  // taken as entered
        EXPECT_EQ(form.Copy().SavePath(), folder);
        (form.Copy().*c.type)();
        EXPECT_EQ(panel().Path->text(), c.expected);
        EXPECT_EQ(panel().Path->toolTip(), c.expected);
    }

    // A cancelled dialog changes nothing.
    dialogAnswer_.clear();
    const QString before = panel().Path->text();
    click(panel().ButtonOpen);
    EXPECT_EQ(panel().Path->text(), before);
    EXPECT_EQ(form.Copy().SavePath(), folder);
}

TEST_F(CopyOptions, TwentyCharactersFillThePasswordGauge) {
    open().Copy().ShowCopyOptions();
    click(panel().CheckBoxProtectByPass);
    ASSERT_TRUE(panel().Password->isVisible());
    EXPECT_TRUE(panel().Password->isEnabled());
    EXPECT_TRUE(panel().GaugePassStrong->isVisible());
    EXPECT_TRUE(panel().Label6->isVisible());
    EXPECT_EQ(panel().GaugePassStrong->Progress(), 0);

    QTest::keyClicks(panel().Password, "abcdefghij");
    EXPECT_EQ(panel().GaugePassStrong->Progress(), 10);
    QTest::keyClicks(panel().Password, "klmnopqrstu");
    EXPECT_EQ(panel().Password->text(), "abcdefghijklmnopqrst");  // no 21st character
    EXPECT_EQ(panel().GaugePassStrong->Progress(), panel().GaugePassStrong->MaxValue());
    EXPECT_EQ(panel().GaugePassStrong->MaxValue(), 20);
    // Full: the fill reaches the inside's right end; empty, it reaches nothing.
    const QImage full = panel().GaugePassStrong->buffer();
    const QImage empty = renderGauge(full.size(), 0, 20, 0);
    const QPoint innerRight(full.width() - 2, full.height() / 2);
    EXPECT_NE(full.pixelColor(innerRight), empty.pixelColor(innerRight));
    EXPECT_EQ(full.pixelColor(innerRight), full.pixelColor(1, full.height() / 2));

    // Characters outside the basic plane count one each.
    const QString grin = QString::fromUtf8("\xF0\x9F\x98\x80");
    panel().Password->clear();
    for (int i = 0; i < 21; ++i)
        panel().Password->insert(grin);
    EXPECT_EQ(panel().Password->text(), grin.repeated(20));
    EXPECT_EQ(panel().GaugePassStrong->Progress(), 20);
    panel().Password->setText("abcdefghijklmnopqrst");

    // Hidden and shown again, the password is still there.
    click(panel().CheckBoxProtectByPass);
    EXPECT_FALSE(panel().Password->isVisible());
    EXPECT_FALSE(panel().Password->isEnabled());
    EXPECT_FALSE(panel().GaugePassStrong->isVisible());
    click(panel().CheckBoxProtectByPass);
    EXPECT_EQ(panel().Password->text(), "abcdefghijklmnopqrst");
    EXPECT_EQ(panel().Password->displayText(), QString(20, u'*'));
}

TEST_F(CopyOptions, TextCopyReplacesTheTargetAndShowsItInTheFileManager) {
    TFormMain& form = open();
    copyOneConversation();
    fs::create_directories(exports());
    const fs::path target = exports() / "copy.txt";
    test::writeText(target, std::string(5000, 'x'));
    dialogAnswer_ = toQString(target);
    click(panel().ButtonOpen);
    click(form.Copy().ButtonCopyOK());

    EXPECT_TRUE(panel().isHidden());
    const std::string text = test::readFile(target);
    EXPECT_EQ(text.find('x'), std::string::npos);
    EXPECT_TRUE(text.starts_with(" \r\n" + std::string(92, '*') + "\r\n*" + std::string(31, ' ') +
                                 "A/C: Who?\r\n"));
    EXPECT_NE(text.find("  hi back\r\n"), std::string::npos);
    EXPECT_EQ(text.find("unknown"), std::string::npos);
    EXPECT_EQ(shownFiles_, QStringList{toQString(target)});
    EXPECT_EQ(form.Status().NotifierText(), "Saved to copy.txt");

    // Where no file manager can be started, the status line says so.
    fileManagerMissing_ = true;
    form.Copy().ShowCopyOptions();
    click(panel().ButtonOpen);
    click(form.Copy().ButtonCopyOK());
    EXPECT_EQ(form.Status().NotifierText(), "No file manager could show copy.txt");
}

TEST_F(CopyOptions, AFailedCopyKeepsThePanelOpenAndIsLoggedAndShown) {
    TFormMain& form = open();
    form.Copy().ShowCopyOptions();
    click(panel().RadioBoxtxt);
    dialogAnswer_ = toQString(exports() / "missing" / "copy.txt");
    click(panel().ButtonOpen);
    click(form.Copy().ButtonCopyOK());
    EXPECT_TRUE(panel().isVisible());
    EXPECT_TRUE(shownFiles_.isEmpty());
    EXPECT_NE(log().find("ButtonCopyOKClick:Cannot create file"), std::string::npos);
    EXPECT_TRUE(form.Status().NotifierText().startsWith("Cannot create file"))
        << form.Status().NotifierText().toStdString();

    // A copy that works says where it went, in place of the failure.
    fs::create_directories(exports());
    const fs::path target = exports() / "copy.txt";
    dialogAnswer_ = toQString(target);
    click(panel().ButtonOpen);
    click(form.Copy().ButtonCopyOK());
    EXPECT_TRUE(panel().isHidden());
    EXPECT_EQ(form.Status().NotifierText(), "Saved to copy.txt");
    EXPECT_EQ(form.Notifier->toolTip(), toQString(target));
    form.Copy().ShowCopyOptions();

    // An archive of a read-out whose address book is gone is not written at all.
    fs::remove(work() / "sab.orb");
    click(panel().RadioBoxorbx);
    dialogAnswer_ = toQString(exports() / "copy.orbx");
    click(panel().ButtonOpen);
    click(form.Copy().ButtonCopyOK());
    EXPECT_TRUE(panel().isVisible());
    EXPECT_FALSE(fs::exists(exports() / "copy.orbx"));
}

TEST_F(CopyOptions, TheSpreadsheetTypeWritesNothing) {
    QSettings(iniFile(), QSettings::IniFormat).setValue("ST", "3");
    TFormMain& form = open();
    // Its button is never shown, so none is chosen at start-up: the archive stays checked.
    EXPECT_TRUE(panel().RadioBoxorbx->Checked());
    EXPECT_FALSE(panel().RadioBoxxls->Checked());
    EXPECT_TRUE(panel().RadioBoxxls->isHidden());
    form.Copy().ShowCopyOptions();
    const QString path = panel().Path->text();
    EXPECT_TRUE(path.endsWith(".xls"));
    click(form.Copy().ButtonCopyOK());
    EXPECT_TRUE(panel().isHidden());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(fs::is_empty(form.Copy().SavePath().toStdString()));
    EXPECT_TRUE(shownFiles_.isEmpty());
}

TEST_F(CopyOptions, StartsWithTheStoredExportType) {
    struct Case {
        const char* stored;
        bool archive, text;
        bool webPage = false;
    } cases[] = {
        {"1", true, false}, {"2", false, true}, {"4", false, false, true}, {"7", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        QSettings(iniFile(), QSettings::IniFormat).setValue("ST", c.stored);
        open();
        EXPECT_EQ(panel().RadioBoxorbx->Checked(), c.archive);
        EXPECT_EQ(panel().RadioBoxtxt->Checked(), c.text);
        EXPECT_EQ(panel().RadioBoxhtml->Checked(), c.webPage);
        form_->close();
        form_.reset();
    }
}

TEST_F(CopyOptions, ArchiveCopyUsesTheDefaultPasswordOfTheSettingsAndNeverShowsIt) {
    const std::string secret = "not-the-built-in-one";
    QSettings(iniFile(), QSettings::IniFormat)
        .setValue(kDefaultArchivePasswordSetting.key, QString::fromStdString(secret));
    TFormMain& form = open();
    form.Copy().ShowCopyOptions();
    click(panel().RadioBoxorbx);
    fs::create_directories(exports());
    const fs::path target = exports() / "all.orbx";
    test::writeText(target, "an older file that is not an archive");
    dialogAnswer_ = toQString(target);
    click(panel().ButtonOpen);
    form.Copy().ButtonCopySMS()->show();
    fs::remove(work() / "sdbz.orb");
    PromptCounter prompts(form);
    click(form.Copy().ButtonCopyOK());

    expectOpenedAndListed(target, prompts);
    const fs::path out = dir_.path() / "out";
    fs::create_directories(out);
    const LogSink ignore = [](const std::string&) {};
    EXPECT_EQ(extractOrbxArchive(target, out, kDefaultArchivePassword, ignore),
              ArchiveExtraction::WrongPassword);
    ASSERT_EQ(extractOrbxArchive(target, out, secret, ignore), ArchiveExtraction::Extracted);
    EXPECT_EQ(test::readFile(out / "sdbz.orb"), test::readFile(work() / "sdb.orb"));
    EXPECT_EQ(test::readFile(out / "sabz.orb"), test::readFile(work() / "sab.orb"));

    // The password stands in no text of the window and in no log entry.
    for (const QLabel* l : form.findChildren<QLabel*>())
        EXPECT_FALSE(l->text().contains(QString::fromStdString(secret)));
    for (const QLineEdit* e : form.findChildren<QLineEdit*>())
        EXPECT_FALSE(e->text().contains(QString::fromStdString(secret)));
    EXPECT_EQ(log().find(secret), std::string::npos);
}

TEST_F(CopyOptions, ArchiveCopyUnderTheUsersPassword) {
    TFormMain& form = open();
    form.Copy().ShowCopyOptions();
    click(panel().RadioBoxorbx);
    fs::create_directories(exports());
    const fs::path target = exports() / "mine.orbx";
    dialogAnswer_ = toQString(target);
    click(panel().ButtonOpen);
    click(panel().CheckBoxProtectByPass);
    QTest::keyClicks(panel().Password, "s3cret");
    PromptCounter prompts(form);
    click(form.Copy().ButtonCopyOK());
    expectOpenedAndListed(target, prompts);
    EXPECT_EQ(form.Status().NotifierText(), "Saved to mine.orbx");

    // Written again to the same file, from the device's conversations (an archive's are copied
    // as text only): the archive is replaced, and listed still once.
    form.Device().SetDevicePresent(true);
    form.Shelf().OpenTreeViewPanelByTag(ArchiveShelf::kDeviceRowTag);
    form.Copy().ShowCopyOptions();
    click(panel().RadioBoxorbx);
    click(panel().CheckBoxProtectByPass);
    panel().setPathText(toQString(target));
    panel().Password->setText("other");
    click(form.Copy().ButtonCopyOK());
    expectOpenedAndListed(target, prompts);

    const fs::path out = dir_.path() / "out";
    fs::create_directories(out);
    const LogSink ignore = [](const std::string&) {};
    EXPECT_EQ(extractOrbxArchive(target, out, kDefaultArchivePassword, ignore),
              ArchiveExtraction::WrongPassword);
    EXPECT_EQ(extractOrbxArchive(target, out, "s3cret", ignore), ArchiveExtraction::WrongPassword);
    EXPECT_EQ(extractOrbxArchive(target, out, "other", ignore), ArchiveExtraction::Extracted);
}

// While the options are open they stand for the conversation on view: the back button, the
// device list and the message area take no clicks, and Ok copies that conversation alone.
// Escape closes them like Cancel, before any shortcut of the window.
TEST_F(CopyOptions, TheViewsHoldStillWhileTheOptionsAreOpen) {
    TFormMain& form = open();
    form.Device().SetDevicePresent(true);  // the device row shows the work folder's read-out again
    int backs = 0;
    QShortcut back(QKeySequence(Qt::Key_Escape), &form);
    QObject::connect(&back, &QShortcut::activated, [&] {
        ++backs;
        form.Button1OnClick();
    });
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    copyOneConversation();
    ASSERT_TRUE(panel().isVisible());

    click(form.Conversations().ButtonMessages());
    TTreeViewPanel* device = form.Shelf().FindTreeViewPanel(ArchiveShelf::kDeviceRowTag);
    ASSERT_NE(device, nullptr);
    click(device);
    form.FormMouseWheel(-120);
    EXPECT_EQ(form.Conversations().Store().SelectedPerson, "A/C: Who?");
    EXPECT_FALSE(form.Conversations().ButtonMessages()->isHidden());
    EXPECT_EQ(form.TopPanel->Caption(), "A/C: Who?");

    fs::create_directories(exports());
    const fs::path target = exports() / "one.txt";
    dialogAnswer_ = toQString(target);
    click(panel().ButtonOpen);
    click(form.Copy().ButtonCopyOK());
    ASSERT_TRUE(panel().isHidden());
    const std::string text = test::readFile(target);
    EXPECT_NE(text.find("hi back"), std::string::npos);
    EXPECT_EQ(text.find("unknown"), std::string::npos);

    // Closed, the views answer again; open again, Escape closes the options and nothing else.
    form.Copy().ShowCopyOptions();
    ASSERT_TRUE(panel().isVisible());
    QTest::keyClick(panel().Path, Qt::Key_Escape);
    EXPECT_TRUE(panel().isHidden());
    EXPECT_EQ(backs, 0);
    EXPECT_EQ(form.Conversations().Store().SelectedPerson, "A/C: Who?");
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_EQ(backs, 1);  // the window's shortcut, with the options closed
    EXPECT_EQ(form.Conversations().Store().SelectedPerson, kAllPersonKey);
    click(device);
    EXPECT_EQ(form.Status().NotifierText(), "SMS in your iPhone");
}

// Other messages replacing those on view (a read-out that ends, an archive handed over) close
// the options: they never copy the new messages under the old name.
TEST_F(CopyOptions, NewMessagesCloseTheOptions) {
    TFormMain& form = open();
    copyOneConversation();
    form.Conversations().GenerateSMSIndexPanel(work() / "sdb.orb", work() / "sab.orb");
    EXPECT_TRUE(panel().isHidden());
    EXPECT_TRUE(form.ScrollBoxForTree->isEnabled());
    EXPECT_TRUE(form.Conversations().BasePanelParent()->isEnabled());
}

TEST_F(CopyOptions, ATickedPasswordBoxWithoutAPasswordWritesNothingAndSaysWhy) {
    TFormMain& form = open();
    form.Copy().ShowCopyOptions();
    click(panel().RadioBoxorbx);
    fs::create_directories(exports());
    const fs::path target = exports() / "all.orbx";
    dialogAnswer_ = toQString(target);
    click(panel().ButtonOpen);
    click(panel().CheckBoxProtectByPass);
    click(form.Copy().ButtonCopyOK());

    EXPECT_TRUE(panel().isVisible());
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(panel().LabelPasswordMissing->isVisible());
    EXPECT_EQ(panel().LabelPasswordMissing->text(),
              "Enter a password, or untick Protect By Password.");
    EXPECT_FALSE(panel().Label6->isVisible());
    // It stands inside the panel, above the bottom strip, clear of the password box.
    const QRect said = panel().LabelPasswordMissing->geometry();
    EXPECT_TRUE(panel().rect().contains(said));
    EXPECT_LE(said.bottom(), panel().sPanel1->geometry().top());
    EXPECT_FALSE(said.intersects(panel().CheckBoxProtectByPass->geometry()));

    // Typing a password takes the request back; so does unticking the box.
    QTest::keyClicks(panel().Password, "k");
    EXPECT_FALSE(panel().LabelPasswordMissing->isVisible());
    EXPECT_TRUE(panel().Label6->isVisible());
    panel().Password->clear();
    click(form.Copy().ButtonCopyOK());
    EXPECT_TRUE(panel().LabelPasswordMissing->isVisible());
    click(panel().CheckBoxProtectByPass);
    EXPECT_FALSE(panel().LabelPasswordMissing->isVisible());
    EXPECT_FALSE(panel().Label6->isVisible());

    // Unticked, Ok writes the archive under the default password.
    PromptCounter prompts(form);
    click(form.Copy().ButtonCopyOK());
    EXPECT_TRUE(panel().isHidden());
    const fs::path out = dir_.path() / "out";
    fs::create_directories(out);
    EXPECT_EQ(extractOrbxArchive(target, out, kDefaultArchivePassword, [](const std::string&) {}),
              ArchiveExtraction::Extracted);
}

// The text type chosen in an earlier run: the password controls are off from the first opening,
// and a password typed for an archive is not offered for text.
TEST_F(CopyOptions, TheTextTypeNeverOffersAPassword) {
    QSettings(iniFile(), QSettings::IniFormat).setValue("ST", "2");
    TFormMain& form = open();
    form.Copy().ShowCopyOptions();
    ASSERT_TRUE(panel().RadioBoxtxt->Checked());
    const auto expectOff = [&] {
        EXPECT_FALSE(panel().CheckBoxProtectByPass->isEnabled());
        EXPECT_FALSE(panel().CheckBoxProtectByPass->Checked());
        EXPECT_FALSE(panel().Password->isVisible());
        EXPECT_FALSE(panel().Password->isEnabled());
        EXPECT_FALSE(panel().GaugePassStrong->isVisible());
        EXPECT_FALSE(panel().Label6->isVisible());
    };
    expectOff();

    click(panel().RadioBoxorbx);
    EXPECT_TRUE(panel().CheckBoxProtectByPass->isEnabled());
    click(panel().CheckBoxProtectByPass);
    QTest::keyClicks(panel().Password, "s3cret");
    click(panel().RadioBoxtxt);
    expectOff();
    click(form.Copy().ButtonCopyCancel());
    form.Copy().ShowCopyOptions();
    expectOff();
}

TEST_F(CopyOptions, ThePanelIsDraggedByItsLabelsWithinTheWindow) {
    TFormMain& form = open();
    form.Copy().ShowCopyOptions();
    const QPoint start = panel().pos();
    auto send = [](QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
        QMouseEvent event(type, local, target->mapToGlobal(local), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    };
    QWidget* label = panel().Label4;
    send(label, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    send(label, QEvent::MouseMove, {25, 15}, Qt::LeftButton);
    EXPECT_EQ(panel().pos(), start + QPoint(20, 10));
    send(label, QEvent::MouseMove, {-5000, 5000}, Qt::LeftButton);
    EXPECT_EQ(panel().pos(), QPoint(0, form.height() - panel().height()));
    // Without the left button nothing moves.
    const QPoint kept = panel().pos();
    send(label, QEvent::MouseMove, {30, 30}, Qt::NoButton);
    EXPECT_EQ(panel().pos(), kept);
}

}  // namespace
}  // namespace quill
