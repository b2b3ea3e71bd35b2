// The backup run in the window, with the stand-in backup tool as a real program: from the
// serial to the conversations, with the user's earlier backup set aside and put back byte for
// byte whatever becomes of the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <filesystem>
#include <set>

#include "export/ArchiveShelf.h"
#include "export/ArchiveWork.h"
#include "export/FrmBackupPass.h"
#include "export/TreeViewByPanel.h"
#include "link/BackupRun.h"
#include "link/BackupRunLock.h"
#include "link/BackupTool.h"
#include "platform/WindowLink.h"
#include "shell/FrmMain.h"
#include "store/QuillSMSindexpanel.h"
#include "store/QuillSMSpanel.h"
#include "tests/support/AttachmentBackups.h"
#include "tests/support/BackupBuilder.h"
#include "tests/support/Files.h"
#include "tests/support/FolderSnapshot.h"
#include "tests/support/LinkHelpers.h"
#include "tests/support/WindowTest.h"
#include "widgets/LumEdits.h"
#include "widgets/LumScrollBox.h"
#include "widgets/QVTButton.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

const QByteArray kSerial = "00008030-001A2B3C4D5E6F70";
const char* const kStandInVariables[] = {
    "QUILL_STANDIN_LAYOUT",      "QUILL_STANDIN_MODE",     "QUILL_STANDIN_EXIT",
    "QUILL_STANDIN_FILES",       "QUILL_STANDIN_DELAY_MS", "QUILL_STANDIN_DB_AT",
    "QUILL_STANDIN_IGNORE_TERM", "QUILL_STANDIN_PASSWORD", "QUILL_STANDIN_ATTACHMENTS"};

// The stand-in tools running for this test's backup folder.
int runningTools(const fs::path& root) {
    int count = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile file(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (!pid.toInt() || !file.open(QIODevice::ReadOnly)) continue;
        const QByteArray cmdline = file.readAll();
        if (cmdline.contains("standin-backup-tool") &&
            cmdline.contains(QByteArray::fromStdString(root.string())) &&
            !test::processEnded(pid.toLongLong()))
            ++count;
    }
    return count;
}

class BackupRun : public test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        backupTool = QStringLiteral(STANDIN_BACKUP_TOOL);
        root_ = toPath(DeviceRun::DeviceBackupRoot());
        fs::create_directories(root_);
        // Quick by default: a dozen files, each held open for a moment.
        standIn("QUILL_STANDIN_DELAY_MS", "60");
    }
    void TearDown() override {
        form_.reset();
        for (const char* name : kStandInVariables)
            qunsetenv(name);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    static void standIn(const char* name, const char* value) { qputenv(name, value); }

    fs::path device() const { return root_ / kSerial.toStdString(); }
    fs::path aside() const { return movedAsideFolder(device()); }

    // An earlier backup of the device as the user keeps it: with sub-folders, or of record
    // files that a scan would read and delete.
    std::vector<test::FolderEntry> writeEarlierBackup(bool records = false) {
        const auto files = test::deviceFilesWith("earlier messages", "earlier contacts");
        if (records)
            test::writeRecordsBackup(device(), files);
        else
            test::writeManifestDbBackup(device(), files);
        return test::snapshotFolder(device());
    }

    TFormMain& open(int scanIntervalMs = 500) {
        makeWindow().show();
        form_->Device().TimerSyncStart()->setInterval(scanIntervalMs);
        return *form_;
    }
    void report(const QByteArray& bytes) {
        const auto window = findWindow("TFormMain", "morwenquilletsms");
        ASSERT_TRUE(window.has_value());
        ASSERT_TRUE(sendCopyData(*window, 1234, 0, bytes).has_value());
    }
    void attach() {
        report(QByteArray("3\0\0", 3));
        report(kSerial + '\0');
    }
    // Waits, noting every status text shown meanwhile.
    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000) {
        return test::waitUntil(
            [&] {
                statuses_.insert(form_->Status().NotifierText());
                return condition();
            },
            timeoutMs);
    }
    bool runEnded() {
        return waitFor([this] { return !form_->Device().BackupRunning(); });
    }
    QString deviceRowText() const {
        const TTreeViewPanel* row = form_->Shelf().FindTreeViewPanel(ArchiveShelf::kDeviceRowTag);
        return row ? row->DisplayText() : QString();
    }
    qsizetype conversations() const {
        return ConversationView::pageContent(form_->Conversations().BasePanel())
            ->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly)
            .size();
    }
    bool progressShown() const {
        for (const QString& s : statuses_)
            if (s.startsWith("iPhone Connected, reading data... ") && s.endsWith('%')) return true;
        return false;
    }

    fs::path root_;
    std::set<QString> statuses_;
};

TEST_F(BackupRun, AReadOutCopiesTheAttachmentsOutOfItsBackupBeforeTheBackupGoes) {
    standIn("QUILL_STANDIN_ATTACHMENTS", "1");
    const test::AttachmentBackup fixture = test::modernAttachmentBackup(work() / "fixture.db");
    ASSERT_FALSE(fixture.expected.empty());
    // A file of the last read-out that this one does not carry goes.
    fs::create_directories(work() / "attachments");
    test::writeText(work() / "attachments" / "old.jpg", "last time");
    TFormMain& form = open();
    attach();
    ASSERT_TRUE(waitFor([&] { return deviceRowText() == "iPhone"; })) << log();
    EXPECT_GT(conversations(), 0);
    ASSERT_TRUE(runEnded()) << log();
    EXPECT_TRUE(fs::is_empty(root_)) << "the run's backup is removed after the copy";
    EXPECT_FALSE(fs::exists(work() / "attachments" / "old.jpg"));
    for (const auto& [path, bytes] : fixture.expected) {
        const fs::path copied = work() / "attachments" / path;
        ASSERT_TRUE(fs::exists(copied)) << path << "\n" << log();
        EXPECT_EQ(test::readFile(copied), bytes) << path;
        EXPECT_EQ(fs::status(copied).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    // Whatever the copy counted on the status line, it says again what is on view.
    EXPECT_EQ(form.Status().NotifierText(), "SMS in your iPhone");

    // The conversations' bubbles find the pictures there.
    bool shown = false;
    for (auto* entry : ConversationView::pageContent(form.Conversations().BasePanel())
                           ->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly)) {
        form.SMSIndexClick(entry);
        for (auto* bubble : ConversationView::pageContent(form.Conversations().BasePanel())
                                ->findChildren<TQuillSMSPanel*>(Qt::FindDirectChildrenOnly))
            for (const BubbleAttachment& a : bubble->attachments())
                if (a.picture && fs::exists(a.file)) {
                    EXPECT_EQ(a.file.string().rfind((work() / "attachments").string(), 0), 0u);
                    shown = true;
                }
        form.Button1OnClick();
    }
    EXPECT_TRUE(shown);
}

TEST_F(BackupRun, ADeviceWithoutEarlierBackupShowsItsConversationsAndLeavesNothingBehind) {
    standIn("QUILL_STANDIN_DB_AT", "first");
    // No backup folder yet: the run makes it, and the folders above it, owner-only.
    const fs::path apple = root_.parent_path().parent_path();
    ASSERT_EQ(apple.filename(), "Apple Computer");
    fs::remove_all(apple);
    TFormMain& form = open();
    attach();
    EXPECT_EQ(form.Status().NotifierText(), "iPhone Connected, reading data...");
    EXPECT_EQ(deviceRowText(), "Reading iPhone...");
    EXPECT_TRUE(form.Busy().IsBusy());

    ASSERT_TRUE(waitFor([&] { return deviceRowText() == "iPhone"; })) << log();
    EXPECT_FALSE(form.Busy().IsBusy());
    EXPECT_GT(conversations(), 0);
    EXPECT_EQ(form.Status().NotifierText(), "SMS in your iPhone");
    EXPECT_TRUE(fs::exists(work() / "sdb.orb"));
    EXPECT_TRUE(fs::exists(work() / "sab.orb"));

    ASSERT_TRUE(runEnded());
    EXPECT_TRUE(progressShown());
    EXPECT_FALSE(form.Device().TimerSyncStart()->isActive());
    EXPECT_TRUE(fs::is_empty(root_)) << "the run's backup is removed";
    for (const fs::path& folder : {apple, root_.parent_path(), root_})
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all)
            << folder;
    EXPECT_EQ(form.Status().NotifierText(), "SMS in your iPhone");
    EXPECT_GT(conversations(), 0);
    EXPECT_EQ(runningTools(root_), 0);
}

TEST_F(BackupRun, TheEarlierBackupIsSetAsideForTheRunAndComesBackByteForByte) {
    for (const char* layout : {"records", "snapshot"}) {
        SCOPED_TRACE(layout);
        standIn("QUILL_STANDIN_LAYOUT", layout);
        const auto before = writeEarlierBackup();
        open();
        attach();
        // While the tool writes, the earlier backup lies under the set-aside name, untouched.
        ASSERT_TRUE(waitFor([&] { return fs::exists(device() / "Info.plist"); }));
        EXPECT_EQ(test::snapshotFolder(aside()), before);
        ASSERT_TRUE(runEnded());
        EXPECT_EQ(deviceRowText(), "iPhone");
        EXPECT_GT(conversations(), 0);
        EXPECT_FALSE(fs::exists(aside()));
        EXPECT_EQ(test::snapshotFolder(device()), before);
        form_.reset();
        fs::remove_all(device());
    }
}

TEST_F(BackupRun, BothDatabasesFoundOnTheFirstScanEndTheWaitWhileTheToolGoesOn) {
    standIn("QUILL_STANDIN_DB_AT", "first");
    standIn("QUILL_STANDIN_FILES", "30");
    standIn("QUILL_STANDIN_DELAY_MS", "200");
    TFormMain& form = open(3000);
    attach();
    ASSERT_TRUE(waitFor([&] { return deviceRowText() == "iPhone"; }));
    EXPECT_TRUE(form.Device().BackupRunning())
        << "found on the first scan, 3 s after the tool's start";
    EXPECT_FALSE(form.Device().TimerSyncStart()->isActive());
    EXPECT_GT(conversations(), 0);
    // Progress no longer replaces the status once the conversations show.
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(form.Status().NotifierText(), "SMS in your iPhone");
    EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(BackupRun, DatabasesAreReadOnceWrittenWithoutWaitingForTheNextScan) {
    // The timer's scan never comes during the run: only the watch on the folder, with its
    // sub-folders made while the tool writes, can find the databases before the tool ends.
    for (const char* layout : {"snapshot", "records"}) {
        SCOPED_TRACE(layout);
        standIn("QUILL_STANDIN_LAYOUT", layout);
        standIn("QUILL_STANDIN_DB_AT", "middle");
        standIn("QUILL_STANDIN_FILES", "24");
        standIn("QUILL_STANDIN_DELAY_MS", "100");
        TFormMain& form = open(3600 * 1000);
        attach();
        ASSERT_TRUE(waitFor([&] { return deviceRowText() == "iPhone"; })) << log();
        EXPECT_TRUE(form.Device().BackupRunning()) << "read only at the tool's end";
        EXPECT_GT(conversations(), 0);
        ASSERT_TRUE(runEnded());
        EXPECT_EQ(form.Status().NotifierText(), "SMS in your iPhone");
        EXPECT_TRUE(fs::is_empty(root_));
        form_.reset();
    }
}

TEST_F(BackupRun, AnArchiveWrittenWhileTheToolFinishesLeavesTheListUsable) {
    standIn("QUILL_STANDIN_DB_AT", "first");
    standIn("QUILL_STANDIN_FILES", "30");
    standIn("QUILL_STANDIN_DELAY_MS", "200");
    TFormMain& form = open();
    attach();
    ASSERT_TRUE(waitFor([&] { return deviceRowText() == "iPhone"; }));
    ASSERT_TRUE(form.Device().BackupRunning());
    // The conversations show and the user copies them while the tool writes the rest.
    form.Work().RunArchiveWork("Writing archive",
                               [](const std::function<void(double)>& progress) { progress(1.0); });
    EXPECT_FALSE(form.Busy().IsBusy()) << "the read-out had ended before the archive was written";
    ASSERT_TRUE(runEnded());
    EXPECT_FALSE(form.Busy().IsBusy());
}

TEST_F(BackupRun, AToolThatEndsBeforeTheFirstScanIsScannedOnceMore) {
    standIn("QUILL_STANDIN_LAYOUT", "records");
    standIn("QUILL_STANDIN_DELAY_MS", "0");
    standIn("QUILL_STANDIN_FILES", "3");
    TFormMain& form = open(3000);
    attach();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(deviceRowText(), "iPhone");
    EXPECT_FALSE(form.Busy().IsBusy());
    EXPECT_GT(conversations(), 0);
    EXPECT_EQ(log().find("688686488"), std::string::npos) << log();
}

TEST_F(BackupRun, AToolThatCannotBeStartedLeavesTheEarlierBackupInPlace) {
    const auto before = writeEarlierBackup();
    backupTool = toQString(dir_.path() / "not-a-program");
    test::writeText(dir_.path() / "not-a-program", "no program");
    TFormMain& form = open();
    attach();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(form.Status().NotifierText(), "The backup tool could not be started");
    EXPECT_NE(log().find("Execute: 6622268562"), std::string::npos) << log();
    EXPECT_TRUE(form.Busy().IsBusy());  // the list waits for a run that completes
    EXPECT_EQ(deviceRowText(), "No iPhone Detected");
    EXPECT_EQ(test::snapshotFolder(device()), before);
    EXPECT_FALSE(fs::exists(aside()));
}

TEST_F(BackupRun, AToolThatHangsAfterItsDeviceIsGoneIsEnded) {
    const auto before = writeEarlierBackup();
    standIn("QUILL_STANDIN_MODE", "hang");
    standIn("QUILL_STANDIN_IGNORE_TERM", "1");
    TFormMain& form = open();
    form.Device().DeviceGoneTimeoutMs = 500;
    form.Device().ToolStopGraceMs = 300;
    attach();
    ASSERT_TRUE(waitFor([&] { return runningTools(root_) == 1; }));
    report(QByteArray("2\0\0", 3));
    EXPECT_EQ(form.Status().NotifierText(), "iPhone Connection Lost");
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(runningTools(root_), 0);
    EXPECT_EQ(test::snapshotFolder(device()), before);
    EXPECT_FALSE(fs::exists(aside()));
    EXPECT_EQ(form.Status().NotifierText(), "iPhone Connection Lost");
}

TEST_F(BackupRun, AnUnplugDuringTheRunEndsItWithTheEarlierBackupBack) {
    const auto before = writeEarlierBackup(true);
    standIn("QUILL_STANDIN_MODE", "half");
    standIn("QUILL_STANDIN_DB_AT", "last");
    standIn("QUILL_STANDIN_DELAY_MS", "150");
    TFormMain& form = open();
    attach();
    report(QByteArray("2\0\0", 3));
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(form.Status().NotifierText(), "iPhone Connection Lost");
    EXPECT_EQ(deviceRowText(), "No iPhone Detected");
    EXPECT_FALSE(fs::exists(work() / "sdb.orb"));
    EXPECT_EQ(test::snapshotFolder(device()), before);
    EXPECT_FALSE(fs::exists(aside()));
    // No scan reaches the earlier backup, whose records it would read and delete.
    EXPECT_FALSE(form.Device().TimerSyncStart()->isActive());
    // The next attach starts a new run, which completes.
    qunsetenv("QUILL_STANDIN_MODE");
    attach();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(deviceRowText(), "iPhone");
    EXPECT_EQ(test::snapshotFolder(device()), before);
}

TEST_F(BackupRun, EjectDuringTheRunForgetsTheDeviceButTheRunGoesOnAndASecondSerialIsIgnored) {
    const auto before = writeEarlierBackup();
    standIn("QUILL_STANDIN_DB_AT", "last");
    standIn("QUILL_STANDIN_DELAY_MS", "150");
    TFormMain& form = open();
    attach();
    ASSERT_TRUE(waitFor([&] { return runningTools(root_) == 1; }));
    form.Shelf().MenuEjectClick();
    EXPECT_FALSE(form.Device().DevicePresent());
    EXPECT_EQ(deviceRowText(), "No iPhone Detected");
    // Plugged in again during the run: the serial waits for the run's end.
    attach();
    EXPECT_EQ(runningTools(root_), 1);
    EXPECT_EQ(test::snapshotFolder(aside()), before);

    ASSERT_TRUE(runEnded());
    EXPECT_EQ(deviceRowText(), "iPhone");
    EXPECT_EQ(test::snapshotFolder(device()), before);
    EXPECT_FALSE(fs::exists(aside()));
}

TEST_F(BackupRun, ClosingTheWindowDuringARunEndsTheToolAndPutsTheEarlierBackupBack) {
    const auto before = writeEarlierBackup();
    standIn("QUILL_STANDIN_FILES", "40");
    standIn("QUILL_STANDIN_DELAY_MS", "300");
    standIn("QUILL_STANDIN_IGNORE_TERM", "1");
    open();
    form_->Device().ToolStopGraceMs = 500;
    attach();
    ASSERT_TRUE(waitFor([&] { return fs::exists(device() / "Snapshot"); }));
    form_->close();
    EXPECT_FALSE(form_->Device().BackupRunning());
    EXPECT_EQ(runningTools(root_), 0);
    EXPECT_EQ(test::snapshotFolder(device()), before);
    EXPECT_FALSE(fs::exists(aside()));

    // A new start reads the device as usual.
    qunsetenv("QUILL_STANDIN_IGNORE_TERM");
    standIn("QUILL_STANDIN_FILES", "12");
    standIn("QUILL_STANDIN_DELAY_MS", "60");
    open();
    attach();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(deviceRowText(), "iPhone");
    EXPECT_EQ(test::snapshotFolder(device()), before);
}

// Answers the backup password prompt from inside its modal loop, as a user would: with the
// password, or with Cancel when there is none.
class PasswordAnswer {
public:
    PasswordAnswer(TFormMain& form, std::optional<QString> password) {
        QObject::connect(&timer_, &QTimer::timeout, [&form, password, this] {
            TFormBackupPass* prompt = form.Shelf().FormBackupPass();
            if (!prompt || QApplication::activeModalWidget() != prompt || prompt->Deriving())
                return;
            ++asked;
            if (password) {
                prompt->Password->setText(*password);
                prompt->ButtonEnterPass->click();
            } else {
                prompt->CloseButton->click();
            }
        });
        timer_.start(20);
    }
    int asked = 0;

private:
    QTimer timer_;
};

TEST_F(BackupRun, AnEncryptingDeviceIsReadWithItsBackupPassword) {
    const auto before = writeEarlierBackup();
    standIn("QUILL_STANDIN_MODE", "encrypted");
    standIn("QUILL_STANDIN_PASSWORD", "open sesame");
    // The databases come first and the tool goes on for seconds: the log keeps one entry a
    // second, so the end's entries must not fall into the second of the encryption's.
    standIn("QUILL_STANDIN_DB_AT", "first");
    standIn("QUILL_STANDIN_FILES", "30");
    standIn("QUILL_STANDIN_DELAY_MS", "100");
    TFormMain& form = open();
    PasswordAnswer answer(form, QStringLiteral("open sesame"));
    attach();
    ASSERT_TRUE(waitFor(
        [&] { return form.Status().NotifierText() == "This iPhone encrypts its backups"; }));
    EXPECT_TRUE(form.Device().BackupRunning());
    EXPECT_NE(log().find("This iPhone encrypts its backups"), std::string::npos) << log();
    EXPECT_EQ(answer.asked, 0) << "asked once the backup is complete";

    ASSERT_TRUE(runEnded());
    EXPECT_EQ(answer.asked, 1);
    EXPECT_EQ(deviceRowText(), "iPhone");
    EXPECT_FALSE(form.Busy().IsBusy());
    EXPECT_GT(conversations(), 0);
    EXPECT_EQ(form.Status().NotifierText(), "SMS in your iPhone");
    EXPECT_EQ(test::snapshotFolder(device()), before);
    EXPECT_FALSE(fs::exists(aside()));
    EXPECT_EQ(log().find("open sesame"), std::string::npos);
}

TEST_F(BackupRun, AnEncryptingDeviceWhosePasswordIsNotGivenEndsWithoutDatabases) {
    const auto before = writeEarlierBackup();
    standIn("QUILL_STANDIN_MODE", "encrypted");
    TFormMain& form = open();
    PasswordAnswer cancel(form, std::nullopt);
    attach();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(cancel.asked, 1);
    EXPECT_EQ(form.Status().NotifierText(), "This iPhone encrypts its backups");
    EXPECT_FALSE(fs::exists(work() / "sdb.orb"));
    // The row rests again: nothing is being read any more.
    EXPECT_EQ(deviceRowText(), "No iPhone Detected");
    EXPECT_EQ(conversations(), 0);
    EXPECT_EQ(test::snapshotFolder(device()), before);
    EXPECT_FALSE(fs::exists(aside()));
}

TEST_F(BackupRun, AnEarlierBackupThatCannotBeSetAsideRefusesTheRun) {
    const auto before = writeEarlierBackup();
    // The set-aside name is taken by something that is not a backup folder.
    test::writeText(aside(), "someone's file");
    TFormMain& form = open();
    attach();
    EXPECT_FALSE(form.Device().BackupRunning());
    EXPECT_EQ(form.Status().NotifierText(), "Cannot set your earlier backup aside");
    EXPECT_EQ(deviceRowText(), "No iPhone Detected");
    EXPECT_NE(log().find("no backup is made"), std::string::npos) << log();
    EXPECT_EQ(runningTools(root_), 0);
    EXPECT_EQ(test::snapshotFolder(device()), before);
    EXPECT_EQ(test::readFile(aside()), "someone's file");
}

TEST_F(BackupRun, TheToolOfACrashedRunIsWaitedForThenEndedBeforeItsFoldersArePutRight) {
    const auto before = writeEarlierBackup();
    // What the crashed run left: its record, the earlier backup set aside, its marked folder,
    // and its tool, which ignores the request to end and holds the tool part of the lock.
    auto lock = std::make_unique<BackupRunLock>(root_, kSerial.toStdString());
    ASSERT_EQ(lock->take(), BackupRunLock::Take::Taken);
    RunRecord record{newRunId(), true, 1, 0};
    lock->writeRecord(record);
    fs::rename(device(), aside());
    ASSERT_TRUE(makeRunFolder(device(), record.runId));
    standIn("QUILL_STANDIN_MODE", "hang");
    standIn("QUILL_STANDIN_IGNORE_TERM", "1");
    const int toolFd = lock->lockForTool();
    ToolProcess tool;
    ASSERT_TRUE(
        tool.start(STANDIN_BACKUP_TOOL, backupToolArguments(kSerial.toStdString(), root_), toolFd));
    ::close(toolFd);
    record.toolGroup = tool.group();
    lock->writeRecord(record);
    lock.reset();  // the program that ran it is gone

    makeWindow();
    form_->Device().EarlierRunWatch().EarlierRunKillMs = 1000;
    EXPECT_EQ(form_->Status().NotifierText(), "An earlier backup run is still ending...");
    EXPECT_TRUE(fs::exists(aside()));
    ASSERT_TRUE(waitFor([&] { return !fs::exists(aside()); }, 20000));
    EXPECT_FALSE(tool.running());
    EXPECT_EQ(test::snapshotFolder(device()), before);
    EXPECT_NE(log().find("it is ended"), std::string::npos) << log();
    EXPECT_NE(log().find("RepairBackupFolder:Removed the backup of an interrupted run"),
              std::string::npos)
        << log();
}

TEST_F(BackupRun, AnotherDevicesDepartureLeavesTheRunAloneAndItsOwnStartsTheWait) {
    writeEarlierBackup();
    standIn("QUILL_STANDIN_MODE", "hang");
    standIn("QUILL_STANDIN_IGNORE_TERM", "1");
    TFormMain& form = open();
    form.Device().DeviceGoneTimeoutMs = 300;
    form.Device().ToolStopGraceMs = 300;
    attach();
    ASSERT_TRUE(waitFor([&] { return runningTools(root_) == 1; }));
    // An iPod comes and goes; the connector names it after its "2".
    report(QByteArray("2\0\0", 3));
    report(QByteArray("1111111111111111111111111111111111111111") + '\0');
    EXPECT_FALSE(form.Device().TimerDeviceGone()->isActive());
    EXPECT_TRUE(form.Device().DevicePresent());
    EXPECT_EQ(deviceRowText(), "Reading iPhone...");
    // The iPhone itself.
    report(QByteArray("2\0\0", 3));
    report(kSerial + '\0');
    EXPECT_TRUE(form.Device().TimerDeviceGone()->isActive());
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(deviceRowText(), "No iPhone Detected");
}

TEST_F(BackupRun, ADiskThatFillsUpAfterTheDatabasesWereReadIsSaidOnTheStatusLine) {
    // The tool writes the databases, then runs out of room and says so.
    const fs::path tool = dir_.path() / "filling-tool.sh";
    test::writeText(tool,
                    std::string("#!/bin/sh\n\"") + STANDIN_BACKUP_TOOL +
                        "\" \"$@\"\necho 'ERROR: Could not receive from device: No space left "
                        "on device'\nexit 1\n");
    fs::permissions(tool, fs::perms::owner_all);
    backupTool = toQString(tool);
    TFormMain& form = open();
    attach();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(deviceRowText(), "iPhone");
    EXPECT_EQ(form.Status().NotifierText(), "The disk is full; the backup did not finish");
}

TEST_F(BackupRun, ARunOfAnotherProgramKeepsThisOneAwayFromTheDevicesFolders) {
    const auto before = writeEarlierBackup();
    BackupRunLock other(root_, kSerial.toStdString());
    ASSERT_EQ(other.take(), BackupRunLock::Take::Taken);
    TFormMain& form = open();
    attach();
    EXPECT_FALSE(form.Device().BackupRunning());
    EXPECT_EQ(form.Status().NotifierText(), "Another program is backing up this iPhone");
    EXPECT_EQ(deviceRowText(), "No iPhone Detected");
    EXPECT_EQ(runningTools(root_), 0);
    EXPECT_EQ(test::snapshotFolder(device()), before);
    EXPECT_FALSE(fs::exists(aside()));
}

TEST_F(BackupRun, ABackupMadeAfterACrashStaysAndTheStatusLineSaysWhereTheSetAsideOneIsKept) {
    const auto earlier = writeEarlierBackup();
    {
        // Killed before its tool started: the record, and the earlier backup set aside.
        BackupRunLock crashed(root_, kSerial.toStdString());
        ASSERT_EQ(crashed.take(), BackupRunLock::Take::Taken);
        crashed.writeRecord({newRunId(), true, 1, 0});
        fs::rename(device(), aside());
    }
    test::writeManifestDbBackup(device(), test::deviceFilesWith("made", "by hand"));
    const auto byHand = test::snapshotFolder(device());
    makeWindow();
    EXPECT_TRUE(form_->Status().NotifierText().startsWith("Your earlier backup was kept as "))
        << form_->Status().NotifierText().toStdString();
    EXPECT_EQ(test::snapshotFolder(device()), byHand);
    EXPECT_FALSE(fs::exists(aside()));
    bool found = false;
    for (const auto& entry : fs::directory_iterator(root_))
        if (entry.path().filename().string().starts_with(kSerial.toStdString() + ".set-aside-"))
            found = test::snapshotFolder(entry.path()) == earlier;
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace quill
