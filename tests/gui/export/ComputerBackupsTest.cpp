// The device backups already on this computer: the group of the device list, opening a backup
// (plain and encrypted, with the backup password prompt) and "Open Backup Folder...".
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QTimer>
#include <functional>

#include "export/ArchiveShelf.h"
#include "export/CopyFlow.h"
#include "export/CopyOptionsPanel.h"
#include "export/FrmBackupPass.h"
#include "export/OrbxArchive.h"
#include "export/TreeViewByPanel.h"
#include "link/BackupCrypto.h"
#include "platform/LinkFrame.h"
#include "store/QuillSMSindexpanel.h"
#include "store/QuillSMSpanel.h"
#include "tests/support/AttachmentBackups.h"
#include "tests/support/BackupBuilder.h"
#include "tests/support/BplistBuilder.h"
#include "tests/support/FolderSnapshot.h"
#include "tests/support/LinkHelpers.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/WindowTest.h"
#include "widgets/Button2.h"
#include "widgets/LumEdits.h"
#include "widgets/QVTButton.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// Runs the steps, in turn, each time the backup password prompt is up and takes an answer (its
// OK button enabled): from inside its modal loop, like a user would. Notes whether the prompt
// was ever seen deriving with its gauge showing, which only happens when the derivation runs off
// the GUI thread.
class BackupPromptScript {
public:
    using Step = std::function<void(TFormBackupPass&)>;
    BackupPromptScript(TFormMain& form, std::vector<Step> steps)
        : form_(form), steps_(std::move(steps)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(0);
    }
    std::vector<QString> texts;
    bool sawGaugeWhileDeriving = false;
    int unexpected = 0;

private:
    void poll() {
        TFormBackupPass* prompt = form_.Shelf().FormBackupPass();
        if (!prompt || !prompt->isVisible() || QApplication::activeModalWidget() != prompt) return;
        if (!prompt->ButtonEnterPass->isEnabled()) {
            sawGaugeWhileDeriving =
                sawGaugeWhileDeriving || (prompt->Deriving() && prompt->ProgressKey->isVisible());
            return;
        }
        if (texts.size() > next_) return;  // this step's answer is still being checked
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

test::BackupOptions options(const std::string& name,
                            std::optional<std::string> password = std::nullopt) {
    test::BackupOptions o;
    o.deviceName = name;
    o.password = std::move(password);
    return o;
}

void typeAndOk(TFormBackupPass& prompt, const QString& password) {
    prompt.Password->setText(password);
    prompt.ButtonEnterPass->click();
}

class ComputerBackups : public test::WindowTest {
protected:
    fs::path usual() const {
        return toPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)) /
               "Apple Computer" / "MobileSync" / "Backup";
    }
    fs::path other() const { return dir_.path() / "more-backups"; }

    void SetUp() override {
        WindowTest::SetUp();
        test::writeSampleMessageDatabase((dir_.path() / "sms.db").string());
        test::writeSampleAddressBook((dir_.path() / "book.db").string());
        files_ = test::deviceFilesWith(test::readFile(dir_.path() / "sms.db"),
                                       test::readFile(dir_.path() / "book.db"));
        SettingsStore settings(iniFile());
        settings.setValue(kBackupFolderSetting, toQString(other()));
        settings.sync();
    }
    void TearDown() override {
        form_.reset();
        std::error_code ec;
        fs::remove_all(usual(), ec);
    }

    qsizetype listedConversations() const {
        return ConversationView::pageContent(form_->Conversations().BasePanel())
            ->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly)
            .size();
    }
    TTreeViewPanel* row(const QString& text) const {
        for (TTreeViewPanel* r : form_->Shelf().TreeViewPanels())
            if (r->DisplayText() == text) return r;
        return nullptr;
    }

    std::vector<test::DeviceFile> files_;
};

TEST_F(ComputerBackups, TheGroupListsEveryBackupFoundBelowTheDeviceRow) {
    test::BackupOptions a;
    a.deviceName = "Ann's iPhone";
    a.iosVersion = "17.2";
    a.lastBackup = 1700000000;  // Nov 14, 2023
    test::writeManifestDbBackup(usual() / "00008030-001", files_, a);
    test::BackupOptions b;
    b.deviceName = "Old phone";
    b.iosVersion = "6.1";
    b.lastBackup = 1262304000;  // Jan 1, 2010
    b.password = "pw";
    test::writeMbdbBackup(other() / "5c2a", files_, b);
    fs::create_directories(usual() / "not-a-backup");
    // A device backup that a run interrupted by a crash left set aside: the start puts it back
    // under its name (here an empty folder, which is no backup and is not listed).
    fs::create_directories(usual() / "00008030-002_85435488");

    makeWindow().show();

    std::vector<QString> texts;
    for (TTreeViewPanel* r : form_->Shelf().TreeViewPanels())
        texts.push_back(r->DisplayText());
    const std::vector<QString> expected{"Device",
                                        "No iPhone Detected",
                                        "Backups on this computer",
                                        "Ann's iPhone, iOS 17.2, Nov 14, 2023",
                                        "Old phone, iOS 6.1, Jan 1, 2010",
                                        "Backup Files"};
    EXPECT_EQ(texts, expected);
    for (std::size_t i = 0; i < form_->Shelf().TreeViewPanels().size(); ++i)
        EXPECT_EQ(form_->Shelf().TreeViewPanels()[i]->Position, int(i + 1));
    EXPECT_TRUE(row("Old phone, iOS 6.1, Jan 1, 2010")->toolTip().contains("(encrypted)"));
}

TEST_F(ComputerBackups, AClickReadsTheBackupIntoTheWorkFolderAndLeavesTheBackupAsItWas) {
    test::writeMdinfoBackup(usual() / "iphone3gs", files_, options("3GS"));
    const auto before = test::snapshotFolder(usual());
    makeWindow().show();
    TTreeViewPanel* backupRow = row("3GS, Nov 14, 2023");
    ASSERT_NE(backupRow, nullptr);

    form_->TreeViewPanelClick(backupRow);

    EXPECT_EQ(listedConversations(), 6);
    EXPECT_TRUE(backupRow->Showing());
    EXPECT_TRUE(form_->Copy().ButtonCopySMS()->isVisible());
    EXPECT_EQ(form_->Status().NotifierText(), "SMS in backup of 3GS");
    EXPECT_EQ(test::readFile(work() / "sdb.orb"), files_[2].bytes);
    EXPECT_EQ(test::snapshotFolder(usual()), before);
    EXPECT_EQ(log(), "");
}

TEST_F(ComputerBackups, ABackupsPicturesAreReadWhereTheyLieAndNothingOutsideIt) {
    const test::AttachmentBackup fixture =
        test::modernAttachmentBackup(dir_.path() / "pictures-sms.db");
    test::writeManifestDbBackup(other() / "pictures", fixture.files, options("Pictures"));
    // A file of the backup that is a link out of it is never read.
    fs::path linked;
    for (const auto& entry : fs::recursive_directory_iterator(other() / "pictures"))
        if (entry.is_regular_file() && entry.path().filename().string().size() == 40 &&
            test::readFile(entry.path()).rfind("\x89PNG", 0) == 0) {
            linked = entry.path();
            break;
        }
    ASSERT_FALSE(linked.empty());
    test::writeText(dir_.path() / "outside.png", test::pngPicture(5, 5, 0xff0000));
    fs::remove(linked);
    fs::create_symlink(dir_.path() / "outside.png", linked);
    const auto before = test::snapshotFolder(other());
    makeWindow().show();
    ASSERT_TRUE(form_->Shelf().OpenBackupFolder(toQString(other() / "pictures"))) << log();

    std::size_t inPlace = 0, named = 0;
    for (auto* entry : ConversationView::pageContent(form_->Conversations().BasePanel())
                           ->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly)) {
        form_->SMSIndexClick(entry);
        for (auto* bubble : ConversationView::pageContent(form_->Conversations().BasePanel())
                                ->findChildren<TQuillSMSPanel*>(Qt::FindDirectChildrenOnly))
            for (const BubbleAttachment& a : bubble->attachments()) {
                if (a.file.empty()) {
                    ++named;
                    continue;
                }
                // Read where it lies in the backup, never through the link.
                EXPECT_EQ(a.file.string().rfind((other() / "pictures").string(), 0), 0u);
                EXPECT_NE(a.file, linked);
                ++inPlace;
            }
        form_->Button1OnClick();
    }
    EXPECT_GT(inPlace, 0u);
    EXPECT_GT(named, 0u);  // the missing file, the names that lead out, the link
    EXPECT_EQ(test::snapshotFolder(other()), before);
    EXPECT_FALSE(fs::exists(work() / "attachments"));
}

// The picture messages of the early releases show their parts from where they lie in the
// backup's Parts folder.
TEST_F(ComputerBackups, APictureMessagesPartShowsFromTheBackupsPartsFolder) {
    const test::AttachmentBackup fixture =
        test::partsAttachmentBackup(dir_.path() / "parts-sms.db");
    test::writeMbdbBackup(other() / "old", fixture.files, options("Old"));
    makeWindow().show();
    ASSERT_TRUE(form_->Shelf().OpenBackupFolder(toQString(other() / "old"))) << log();
    std::vector<std::string> shown;
    for (auto* entry : ConversationView::pageContent(form_->Conversations().BasePanel())
                           ->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly)) {
        form_->SMSIndexClick(entry);
        for (auto* bubble : ConversationView::pageContent(form_->Conversations().BasePanel())
                                ->findChildren<TQuillSMSPanel*>(Qt::FindDirectChildrenOnly))
            for (const BubbleAttachment& a : bubble->attachments())
                if (!a.file.empty()) shown.push_back(test::readFile(a.file));
        form_->Button1OnClick();
    }
    // The part and the chat service's picture; the part whose file the backup lacks is named.
    std::vector<std::string> expected;
    for (const auto& [path, bytes] : fixture.expected)
        expected.push_back(bytes);
    std::sort(shown.begin(), shown.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);
}

// An encrypted backup's pictures are decrypted, each with its own key, into a private folder of
// the work folder while its conversations are on view; the bubbles find them there, and the
// folder goes with the window.
TEST_F(ComputerBackups, AnEncryptedBackupsPicturesAreDecryptedIntoAPrivateFolderForTheBubbles) {
    const test::AttachmentBackup fixture =
        test::modernAttachmentBackup(dir_.path() / "pictures-sms.db", 200'000);
    test::writeMbdbBackup(other() / "locked", fixture.files, options("Locked", "pw"));
    const auto before = test::snapshotFolder(other());
    const fs::path decrypted = work() / "attachmentsb";
    // What an earlier backup left there is not this one's.
    fs::create_directories(decrypted);
    test::writeText(decrypted / "old.jpg", "another backup's");
    makeWindow().show();
    BackupPromptScript script(*form_, {[](TFormBackupPass& p) { typeAndOk(p, "pw"); }});
    ASSERT_TRUE(form_->Shelf().OpenBackupFolder(toQString(other() / "locked"))) << log();
    ASSERT_TRUE(test::waitUntil([&] { return !form_->Shelf().CopyingBackupAttachments(); }, 20000));
    EXPECT_FALSE(fs::exists(decrypted / "old.jpg"));
    for (const auto& [path, bytes] : fixture.expected) {
        const fs::path copy = decrypted / path;
        ASSERT_TRUE(fs::exists(copy)) << path << "\n" << log();
        EXPECT_EQ(test::readFile(copy), bytes) << path;
        EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(fs::status(decrypted).permissions() & fs::perms::all, fs::perms::owner_all);
    // The count it showed gives way to what is on view.
    EXPECT_EQ(form_->Status().NotifierText(), "SMS in backup of Locked");

    std::size_t shown = 0;
    for (auto* entry : ConversationView::pageContent(form_->Conversations().BasePanel())
                           ->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly)) {
        form_->SMSIndexClick(entry);
        for (auto* bubble : ConversationView::pageContent(form_->Conversations().BasePanel())
                                ->findChildren<TQuillSMSPanel*>(Qt::FindDirectChildrenOnly))
            for (const BubbleAttachment& a : bubble->attachments())
                if (fs::exists(a.file)) {
                    EXPECT_EQ(a.file.string().rfind(decrypted.string(), 0), 0u);
                    ++shown;
                }
        form_->Button1OnClick();
    }
    EXPECT_GE(shown, fixture.expected.size());
    EXPECT_EQ(test::snapshotFolder(other()), before);

    form_->close();
    EXPECT_FALSE(fs::exists(decrypted));
}

// A web-page copy asked for while the pictures are still being decrypted waits for them, with
// the options left open, rather than naming the pictures still to come as missing.
TEST_F(ComputerBackups, AWebPageCopyWaitsUntilTheBackupsPicturesAreIn) {
    const test::AttachmentBackup fixture =
        test::modernAttachmentBackup(dir_.path() / "pictures-sms.db");
    test::writeManifestDbBackup(other() / "locked", fixture.files, options("Locked", "pw"));
    const fs::path pages = dir_.path() / "pages";
    fs::create_directories(pages);
    makeWindow().show();
    BackupPromptScript script(*form_, {[](TFormBackupPass& p) { typeAndOk(p, "pw"); }});
    ASSERT_TRUE(form_->Shelf().OpenBackupFolder(toQString(other() / "locked"))) << log();
    // The decryption has begun; nothing has come back from it yet, as no event ran since.
    ASSERT_TRUE(form_->Shelf().CopyingBackupAttachments());
    CopyFlow& copy = form_->Copy();
    copy.SetSavePath(toQString(pages) + u'/');
    copy.ShowCopyOptions();
    copy.RadioBoxhtmlClick();
    const fs::path index = toPath(copy.PanelOption()->Path->text());
    copy.ButtonCopyOKClick();
    EXPECT_TRUE(copy.CopyOptionsOpen());
    EXPECT_FALSE(fs::exists(index));
    EXPECT_EQ(form_->Status().NotifierText(), "Wait until the pictures have been copied");

    ASSERT_TRUE(test::waitUntil([&] { return !form_->Shelf().CopyingBackupAttachments(); }, 20000));
    copy.ButtonCopyOKClick();
    EXPECT_FALSE(copy.CopyOptionsOpen()) << log();
    ASSERT_TRUE(fs::exists(index)) << log();
    std::size_t copied = 0;
    for (const auto& entry : fs::recursive_directory_iterator(pages))
        copied += entry.is_regular_file() && entry.path().extension() != ".html" &&
                  entry.path().extension() != ".css";
    EXPECT_GE(copied, fixture.expected.size());
}

// Whatever else is shown ends the decryption and removes what it decrypted, and so does the
// window's close.
TEST_F(ComputerBackups, TheDecryptionStopsWhenAnArchiveIsShownOrTheWindowCloses) {
    const test::AttachmentBackup fixture =
        test::modernAttachmentBackup(dir_.path() / "pictures-sms.db");
    test::writeManifestDbBackup(other() / "locked", fixture.files, options("Locked", "pw"));
    const fs::path archive = dir_.path() / "saved.orbx";
    writeOrbxArchive(archive, dir_.path() / "sms.db", dir_.path() / "book.db",
                     kDefaultArchivePassword);
    makeWindow().show();
    BackupPromptScript script(*form_, {[](TFormBackupPass& p) { typeAndOk(p, "pw"); },
                                       [](TFormBackupPass& p) { typeAndOk(p, "pw"); }});
    ASSERT_TRUE(form_->Shelf().OpenBackupFolder(toQString(other() / "locked"))) << log();
    form_->Shelf().OpenArchiveFile(toQString(archive));
    EXPECT_FALSE(form_->Shelf().CopyingBackupAttachments());
    EXPECT_FALSE(fs::exists(work() / "attachmentsb"));
    EXPECT_EQ(listedConversations(), 6);
    QCoreApplication::processEvents();
    EXPECT_FALSE(form_->Status().NotifierText().startsWith("Copying"));

    ASSERT_TRUE(form_->Shelf().OpenBackupFolder(toQString(other() / "locked"))) << log();
    form_->close();
    EXPECT_FALSE(form_->Shelf().CopyingBackupAttachments());
    EXPECT_FALSE(fs::exists(work() / "attachmentsb"));
    // Late reports of the stopped copy change nothing.
    QCoreApplication::processEvents();
    EXPECT_FALSE(fs::exists(work() / "attachmentsb"));
}

TEST_F(ComputerBackups, AnEncryptedMessageFileIsSaidSoAndOnceDecryptedItIsRead) {
    // The records give each file its key, Manifest.plist is gone: a backup that another tool
    // decrypted, but whose message database is still encrypted.
    test::BackupOptions keyed = options("Keyed", "pw");
    keyed.plainManifest = true;
    test::writeManifestDbBackup(usual() / "keyed", files_, keyed);
    fs::remove(usual() / "keyed" / "Manifest.plist");
    makeWindow().show();
    TTreeViewPanel* backupRow = row("Keyed, Nov 14, 2023");
    ASSERT_NE(backupRow, nullptr);

    form_->TreeViewPanelClick(backupRow);
    EXPECT_TRUE(form_->Status().NotifierText().contains("encrypted"))
        << form_->Status().NotifierText().toStdString();
    EXPECT_EQ(listedConversations(), 0);

    // Decrypted in place, it reads, and the success replaces the failure on the status line.
    for (const test::DeviceFile& file : files_) {
        const std::string id = sha1Hex(file.domain + "-" + file.path);
        test::writeText(usual() / "keyed" / id.substr(0, 2) / id, file.bytes);
    }
    form_->TreeViewPanelClick(backupRow);
    EXPECT_EQ(listedConversations(), 6);
    EXPECT_EQ(form_->Status().NotifierText(), "SMS in backup of Keyed");
}

TEST_F(ComputerBackups, AFailureStaysOnTheStatusLineOnlyUntilConversationsShowAgain) {
    std::vector<test::DeviceFile> noMessages = files_;
    noMessages.erase(noMessages.begin() + 2);
    test::writeMbdbBackup(usual() / "empty", noMessages, options("Empty"));
    const fs::path archive = dir_.path() / "saved.orbx";
    writeOrbxArchive(archive, dir_.path() / "sms.db", dir_.path() / "book.db",
                     kDefaultArchivePassword);
    makeWindow().show();
    form_->TreeViewPanelClick(row("Empty, Nov 14, 2023"));
    EXPECT_EQ(form_->Status().NotifierText(), "No messages in this backup");
    form_->Shelf().OpenArchiveFile(toQString(archive));
    EXPECT_EQ(listedConversations(), 6);
    EXPECT_EQ(form_->Status().NotifierText(), "All SMS");
}

TEST_F(ComputerBackups, AnEncryptedBackupAsksUntilThePasswordIsRightDerivingOffTheGuiThread) {
    test::BackupOptions options;
    options.deviceName = "Locked";
    options.password = "open sesame";
    // Enough rounds that the derivation lasts a while, so that the prompt shows its gauge.
    options.sha256Rounds = 40000;
    test::writeManifestDbBackup(other() / "locked", files_, options);
    const auto before = test::snapshotFolder(other());
    makeWindow().show();

    BackupPromptScript script(*form_, {[](TFormBackupPass& p) { typeAndOk(p, "open sesam"); },
                                       [](TFormBackupPass& p) { typeAndOk(p, "open sesame"); }});
    EXPECT_TRUE(form_->Shelf().OpenBackupFolder(toQString(other() / "locked")));

    ASSERT_EQ(script.texts.size(), 2u);
    EXPECT_EQ(script.texts[0], "Backup Locked\r\nEncrypted Backup, Please Enter Its Password.");
    EXPECT_EQ(script.texts[1], "Backup Locked\r\nWrong Password, Please Reenter.");
    EXPECT_TRUE(script.sawGaugeWhileDeriving);
    EXPECT_EQ(script.unexpected, 0);
    EXPECT_EQ(listedConversations(), 6);
    EXPECT_EQ(test::readFile(work() / "sab.orb"), files_[3].bytes);
    EXPECT_EQ(fs::status(work() / "sdb.orb").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::snapshotFolder(other()), before);
    // The password is nowhere in the log.
    EXPECT_EQ(log().find("sesam"), std::string::npos);
}

TEST_F(ComputerBackups, AnIPhoneReportedDuringThePromptKeepsTheWindowBusy) {
    test::writeMbdbBackup(other() / "locked", files_, options("Test iPhone", "pw"));
    makeWindow().show();
    BackupPromptScript script(*form_, {[this](TFormBackupPass& p) {
        WindowMessage attach;
        attach.message = 0x004A;  // WM_COPYDATA
        attach.data = QByteArray("3\0\0", 3);
        form_->WMCopyData(attach);
        typeAndOk(p, "pw");
    }});
    EXPECT_TRUE(form_->Shelf().OpenBackupFolder(toQString(other() / "locked")));
    EXPECT_TRUE(form_->Device().DevicePresent());
    EXPECT_TRUE(form_->Busy().IsBusy()) << "the device's read-out holds the window";
}

TEST_F(ComputerBackups, CancelShowsNothingAndWritesNothing) {
    test::writeMbdbBackup(other() / "locked", files_, options("Test iPhone", "pw"));
    makeWindow().show();
    BackupPromptScript script(*form_, {[](TFormBackupPass& p) { p.CloseButton->click(); }});
    EXPECT_FALSE(form_->Shelf().OpenBackupFolder(toQString(other() / "locked")));
    EXPECT_EQ(script.texts.size(), 1u);
    EXPECT_FALSE(fs::exists(work() / "sdb.orb"));
    EXPECT_EQ(listedConversations(), 0);
}

// A derivation that outlives its prompt (cancelled while it ran) neither blocks nor answers the
// next prompt: the password typed there is checked at once.
TEST_F(ComputerBackups, APasswordRightAfterACancelledDerivationIsChecked) {
    test::BackupOptions slow = options("Slow", "pw");
    slow.sha256Rounds = 2'000'000;  // long enough to be running still when the next OK comes
    test::writeManifestDbBackup(other() / "slow", files_, slow);
    test::writeManifestDbBackup(other() / "quick", files_, options("Quick", "pw"));
    makeWindow().show();

    BackupPromptScript script(*form_, {[](TFormBackupPass& p) {
                                           typeAndOk(p, "pw");
                                           p.CloseButton->click();
                                       },
                                       [](TFormBackupPass& p) { typeAndOk(p, "pw"); }});
    EXPECT_FALSE(form_->Shelf().OpenBackupFolder(toQString(other() / "slow")));
    EXPECT_TRUE(form_->Shelf().OpenBackupFolder(toQString(other() / "quick")));
    EXPECT_EQ(script.texts.size(), 2u);
    EXPECT_EQ(script.unexpected, 0);
    EXPECT_EQ(listedConversations(), 6);
    EXPECT_EQ(form_->Status().NotifierText(), "SMS in backup of Quick");
}

// A crafted backup whose Info.plist nests 100,000 arrays deep is left out; the window starts.
TEST_F(ComputerBackups, ABackupWithADeepPropertyListIsLeftOutOfTheList) {
    test::writeMbdbBackup(other() / "good", files_, options("Good"));
    test::writeMbdbBackup(other() / "deep", files_, options("Deep"));
    test::writeText(other() / "deep" / "Info.plist", test::nestedArraysBplist(100000));
    makeWindow().show();
    ASSERT_EQ(form_->Shelf().ComputerBackups().size(), 1u);
    EXPECT_EQ(form_->Shelf().ComputerBackups()[0].description.deviceName, "Good");
}

// Cancel stops the derivation: a key bag asking for a minute of rounds per password neither
// runs on after the prompt is gone nor holds the window's close.
TEST_F(ComputerBackups, CancelStopsTheDerivation) {
    test::writeMbdbBackup(other() / "slow", files_, options("Slow", "pw"));
    std::string manifest = test::readFile(other() / "slow" / "Manifest.plist");
    const std::size_t dpic = manifest.find(std::string("DPIC\0\0\0\4", 8));
    ASSERT_NE(dpic, std::string::npos);
    manifest.replace(dpic + 8, 4, std::string("\x05\xf5\xe1\x00", 4));  // 100,000,000
    test::writeText(other() / "slow" / "Manifest.plist", manifest);
    makeWindow().show();
    BackupPromptScript script(*form_, {[](TFormBackupPass& p) {
        typeAndOk(p, "pw");
        p.CloseButton->click();
    }});
    EXPECT_FALSE(form_->Shelf().OpenBackupFolder(toQString(other() / "slow")));
    QDeadlineTimer deadline(20000);
    while (form_->Shelf().FormBackupPass()->Running() > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(form_->Shelf().FormBackupPass()->Running(), 0);
}

// The databases decrypted from an encrypted backup go at the window's close, or at its next
// start when it did not close; those of a plain backup stay, as a device's read-out does.
TEST_F(ComputerBackups, DecryptedDatabasesDoNotOutliveTheWindow) {
    test::writeMbdbBackup(other() / "locked", files_, options("Locked", "pw"));
    test::writeMbdbBackup(other() / "plain", files_, options("Plain"));
    {
        makeWindow().show();
        BackupPromptScript script(*form_, {[](TFormBackupPass& p) { typeAndOk(p, "pw"); }});
        ASSERT_TRUE(form_->Shelf().OpenBackupFolder(toQString(other() / "locked")));
        ASSERT_TRUE(fs::exists(work() / "sdb.orb"));
        form_->close();
        EXPECT_FALSE(fs::exists(work() / "sdb.orb"));
        EXPECT_FALSE(fs::exists(work() / "sab.orb"));
    }
    form_.reset();

    // Ended without a close (a crash): the next start removes them.
    {
        makeWindow().show();
        BackupPromptScript script(*form_, {[](TFormBackupPass& p) { typeAndOk(p, "pw"); }});
        ASSERT_TRUE(form_->Shelf().OpenBackupFolder(toQString(other() / "locked")));
    }
    form_.reset();
    ASSERT_TRUE(fs::exists(work() / "sdb.orb"));
    makeWindow();
    EXPECT_FALSE(fs::exists(work() / "sdb.orb"));

    ASSERT_TRUE(form_->Shelf().OpenBackupFolder(toQString(other() / "plain")));
    form_->close();
    EXPECT_TRUE(fs::exists(work() / "sdb.orb"));
}

TEST_F(ComputerBackups, OpenBackupFolderFromTheFileMenu) {
    test::writeMbdbBackup(dir_.path() / "picked", files_, options("Picked"));
    fs::create_directories(dir_.path() / "empty");
    makeWindow().show();
    QString answer;
    form_->Shelf().BrowseForBackupFolder = [&] { return answer; };
    ASSERT_NE(form_->Menu().MenuOpenBackupFolder, nullptr);
    EXPECT_EQ(form_->Menu().MenuOpenBackupFolder->text(), "Open Backup Folder...");

    answer = toQString(dir_.path() / "empty");
    form_->Menu().MenuOpenBackupFolder->trigger();
    EXPECT_EQ(form_->Status().NotifierText(), "No iPhone backup in this folder");
    EXPECT_EQ(listedConversations(), 0);

    answer.clear();  // the dialog cancelled
    form_->Menu().MenuOpenBackupFolder->trigger();
    EXPECT_EQ(listedConversations(), 0);

    answer = toQString(dir_.path() / "picked");
    form_->Menu().MenuOpenBackupFolder->trigger();
    EXPECT_EQ(listedConversations(), 6);
    EXPECT_EQ(form_->Status().NotifierText(), "SMS in backup of Picked");
}

}  // namespace
}  // namespace quill
