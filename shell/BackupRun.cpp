// The backup run: when the connector reports an iPhone's serial, the device backup tool writes
// a fresh backup of it, the message database and the address book are read out of the backup
// while it is written, and the conversations show by themselves. The user's earlier backup of
// the device is set aside for the run and put back afterwards, whatever becomes of the run.
#include "link/BackupRun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <exception>
#include <vector>

#include "export/FrmBackupPass.h"
#include "link/BackupReader.h"
#include "link/BackupTool.h"
#include "platform/Paths.h"
#include "shell/FrmMain.h"
#include "shell/LogClass.h"
#include "shell/SyncThread.h"

namespace quill {

namespace fs = std::filesystem;

namespace {

void log(const std::string& text) {
    TLogClass::AppendLogNoThrow(text);
}

const LogSink kLog = [](const std::string& text) { log(text); };

const QString kReadingText = QStringLiteral("iPhone Connected, reading data...");
const QString kEncryptedText = QStringLiteral("This iPhone encrypts its backups");

}  // namespace

QString TFormMain::DeviceBackupRoot() {
    return toQString(deviceBackupRoot(
        toPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))));
}

void TFormMain::ChooseBackupTool() {
    QString tool = givenBackupTool_;
    if (tool.isEmpty()) tool = qEnvironmentVariable(kBackupToolVariable);
    if (tool.isEmpty() && settings_) tool = settings_->value(kBackupToolSetting);
    if (tool.isEmpty()) tool = toQString(findBackupTool());
    backupToolProgram_ = tool.isEmpty() ? QString() : QFileInfo(tool).absoluteFilePath();
    BackupToolFolder = tool.isEmpty() ? QString() : QFileInfo(tool).absolutePath();
}

void TFormMain::PrepareBackupRuns() {
    connect(TimerSyncStart, &QTimer::timeout, this, &TFormMain::TimerSyncStartTimer,
            Qt::UniqueConnection);
    if (!TimerDeviceGone) {
        TimerDeviceGone = new QTimer(this);
        TimerDeviceGone->setObjectName(QStringLiteral("TimerDeviceGone"));
        TimerDeviceGone->setSingleShot(true);
        connect(TimerDeviceGone, &QTimer::timeout, this, &TFormMain::TimerDeviceGoneTimer);
    }
    RepairInterruptedRuns();
}

void TFormMain::RepairInterruptedRuns() {
    try {
        repairInterruptedRuns(toPath(DeviceBackupRoot()), kLog);
    } catch (const std::exception& e) {
        log(std::string("RepairBackupFolder:") + e.what());
    }
}

void TFormMain::StartBackupRun(const QString& serial) {
    // One run at a time: a serial during a run (the device plugged in again) waits for its end.
    if (runActive_ || closed_) return;
    SetNotifierText(kReadingText);
    ChangeDeviceRow(QStringLiteral("Reading iPhone..."), QString());
    runFoundDatabases_ = false;
    runEncrypted_ = false;
    if (BackupToolFolder.isEmpty() || !QFileInfo(BackupToolFolder).isDir()) {
        log("WMCopyData: 6757568562");
        SetNotifierText(QStringLiteral("No backup tool (idevicebackup2) found"));
        return;
    }
    const fs::path root = toPath(DeviceBackupRoot());
    const fs::path device = root / serial.toStdString();
    DeviceBackupFolder = toQString(device);
    std::error_code ec;
    // The folders made here will hold a phone's messages: owner-only.
    std::vector<fs::path> made;
    for (fs::path p = root; p.has_relative_path() && !fs::exists(p, ec); p = p.parent_path())
        made.push_back(p);
    fs::create_directories(root, ec);
    for (const fs::path& p : made) {
        std::error_code ignored;
        fs::permissions(p, fs::perms::owner_all, ignored);
    }
    if (ec) {
        log("WMCopyData:Cannot create the folder " + root.string() + ": " + ec.message());
        SetNotifierText(QStringLiteral("Cannot create the backup folder"));
        return;
    }
    // A run interrupted earlier may have left the user's backup set aside.
    if (repairInterruptedRun(device, kLog) == RepairOutcome::Failed) {
        log("WMCopyData:The earlier backup stays set aside at " +
            movedAsideFolder(device).string() + "; no backup is made");
        SetNotifierText(QStringLiteral("Cannot set your earlier backup aside"));
        return;
    }
    // The user's earlier backup is never written into: it is set aside, or the run is refused.
    if (fs::symlink_status(device, ec).type() != fs::file_type::not_found) {
        std::string why;
        if (!renameFolderNoReplace(device, movedAsideFolder(device), &why)) {
            log("WMCopyData:Cannot set the earlier backup " + device.string() + " aside (" + why +
                "); no backup is made");
            SetNotifierText(QStringLiteral("Cannot set your earlier backup aside"));
            return;
        }
        BackupMovedAside = true;
    }
    runActive_ = true;
    auto* worker =
        new TSyncThread(this, backupToolProgram_, serial, toQString(root), ToolStopGraceMs);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    syncThread_ = worker;
    worker->start();
}

void TFormMain::CMSyncStart(const QString& serial) {
    BackupSerial = serial;
    if (closed_ || !BackupIndexList) return;
    try {
        BackupIndexList->Add(std::string(kGetSMSDB), {});
        BackupIndexList->Add(std::string(kGetAddressbook), {});
        TimerSyncStart->start();
    } catch (const std::exception& e) {
        log(std::string("CMSyncStart:") + e.what());
    }
}

void TFormMain::SyncProgress(int percent) {
    // Once the databases are read, or the device is gone, the status line tells that instead.
    if (closed_ || !runActive_ || runFoundDatabases_ || runEncrypted_ || !deviceAttached_) return;
    SetNotifierText(kReadingText + QStringLiteral(" %1%").arg(percent));
}

void TFormMain::TimerSyncStartTimer() {
    // Messages that reach the window while it closes find no index and do nothing.
    if (!BackupIndexList) return;
    try {
        const fs::path folder = toPath(DeviceBackupRoot()) / BackupSerial.toStdString();
        std::error_code ec;
        if (!fs::exists(folder, ec)) {
            log("TimerSyncStartTimer:682:" + folder.string());
            return;
        }
        const ScanOutcome outcome = scanBackupFolder(folder, WorkFolder, *BackupIndexList, kLog);
        if (!outcome.encryptedFile.empty() && !runEncrypted_) {
            // Its databases cannot be read without the backup password: the run goes on to its
            // end without them.
            runEncrypted_ = true;
            TimerSyncStart->stop();
            SetNotifierText(kEncryptedText);
            log("TimerSyncStartTimer:This iPhone encrypts its backups: " +
                outcome.encryptedFile.string());
        }
        if (bothDatabasesFound(*BackupIndexList)) BackupRunFoundDatabases();
    } catch (const std::exception& e) {
        log(std::string("TimerSyncStartTimer: ") + e.what());
    }
}

void TFormMain::BackupRunFoundDatabases() {
    ChangeDeviceRow(QStringLiteral("iPhone"), QStringLiteral("Click to Read Your iPhone SMS."));
    Busy = false;
    readOutHoldsBusy_ = false;
    BackupIndexList->Clear();
    TimerSyncStart->stop();
    runFoundDatabases_ = true;
    OpenTreeViewPanelByTag(kDeviceRowTag);
}

void TFormMain::ReadEncryptedRunBackup() {
    try {
        const fs::path folder = toPath(DeviceBackupFolder);
        const BackupDescription description = describeBackup(folder);
        if (!description.encrypted) return;
        KeyBag keys = readBackupKeyBag(folder);
        ensureBackupParts();
        const QString name = description.deviceName.empty()
                                 ? QStringLiteral("iPhone")
                                 : QString::fromStdString(description.deviceName);
        SetNotifierText(QStringLiteral("Enter the backup password of ") + name);
        // The prompt waits for the user; a window that closes meanwhile closes it.
        promptingInRun_ = true;
        const bool unlocked = FormBackupPass->UnlockBackup(name, keys);
        promptingInRun_ = false;
        if (closed_ || !BackupIndexList) return;
        if (!unlocked) {
            SetNotifierText(kEncryptedText);
            return;
        }
        SetNotifierText(kReadingText);
        const ExtractedDatabases found =
            openBackupReader(folder, description, &keys)->extract(WorkFolder, kLog);
        if (found.messageRecord.empty() || found.addressBookRecord.empty()) {
            SetNotifierText(QStringLiteral("No messages read from the iPhone"));
            return;
        }
        BackupIndexList->SetValue(kGetSMSDB, found.messageRecord);
        BackupIndexList->SetValue(kGetAddressbook, found.addressBookRecord);
        BackupRunFoundDatabases();
    } catch (const std::exception& e) {
        log(std::string("CMSynvFinish:") + e.what());
        if (!closed_) SetNotifierText(kEncryptedText);
    }
}

void TFormMain::CMSynvFinish(const QString&, int toolStatus) {
    if (!runActive_) return;
    try {
        if (TimerDeviceGone) TimerDeviceGone->stop();
        // A window that closes reads nothing more.
        if (Busy && !closed_ && !runEncrypted_) TimerSyncStartTimer();
        // No scan may reach the earlier backup once it has its name again.
        TimerSyncStart->stop();
        // A complete encrypted backup is read with its password, asked for now.
        if (Busy && runEncrypted_ && !closed_ && toolStatus == 0 && !runFoundDatabases_)
            ReadEncryptedRunBackup();
        if (Busy) log("CMSynvFinish:688686488");
        if (toolStatus != 0)
            log("CMSynvFinish:The backup tool ended with status " + std::to_string(toolStatus));
        if (!runFoundDatabases_ && !runEncrypted_ && !closed_ && deviceAttached_)
            SetNotifierText(toolStatus == kToolDeviceGone
                                ? QStringLiteral("The iPhone's backup did not finish")
                                : QStringLiteral("No messages read from the iPhone"));
    } catch (const std::exception& e) {
        log(std::string("CMSynvFinish:") + e.what());
    }
    RestoreEarlierBackup(true);
    runActive_ = false;
    syncThread_ = nullptr;
}

void TFormMain::CMSyncFailed(const QString& reason) {
    if (!runActive_) return;
    log("Execute: 6622268562 " + reason.toStdString());
    if (!closed_) SetNotifierText(QStringLiteral("The backup tool could not be started"));
    RestoreEarlierBackup(false);
    runActive_ = false;
    syncThread_ = nullptr;
}

bool TFormMain::DeleteBackupFolder(const QString& folder) {
    return quill::DeleteBackupFolder(toPath(folder), kLog);
}

void TFormMain::RestoreEarlierBackup(bool toolRan) {
    try {
        const fs::path device = toPath(DeviceBackupFolder);
        if (BackupMovedAside) {
            std::error_code ec;
            const bool deleted = DeleteBackupFolder(DeviceBackupFolder);
            // Also when the tool wrote no folder at all, the name is free again.
            if (deleted || fs::symlink_status(device, ec).type() == fs::file_type::not_found) {
                std::string why;
                if (!renameFolderNoReplace(movedAsideFolder(device), device, &why))
                    log("CMSynvFinish:688686489:" + why);
            } else {
                log("CMSynvFinish:688686490:" + device.string());
            }
        } else if (!DeleteBackupFolder(DeviceBackupFolder) && toolRan) {
            log("CMSynvFinish:688686491:" + device.string());
        }
    } catch (const std::exception& e) {
        log(std::string("CMSynvFinish:") + e.what());
    }
    BackupMovedAside = false;
}

void TFormMain::NoteDeviceAttached() {
    deviceAttached_ = true;
    if (TimerDeviceGone) TimerDeviceGone->stop();
}

void TFormMain::NoteDeviceDetached() {
    deviceAttached_ = false;
    if (runActive_ && TimerDeviceGone) TimerDeviceGone->start(DeviceGoneTimeoutMs);
}

void TFormMain::TimerDeviceGoneTimer() {
    if (!runActive_ || deviceAttached_ || !syncThread_) return;
    // A tool that has not noticed the device's departure would hold the run, and the user's
    // backup with it, for ever.
    log("TimerDeviceGone:The iPhone is gone; the backup tool is ended");
    syncThread_->requestStop();
}

void TFormMain::EndBackupRunForClose() {
    if (TimerSyncStart) TimerSyncStart->stop();
    if (TimerDeviceGone) TimerDeviceGone->stop();
    if (promptingInRun_) {
        // The run's end waits in the password prompt further down this thread's stack: the
        // prompt closes, and that end puts the earlier backup back once this returns.
        if (FormBackupPass) FormBackupPass->close();
        return;
    }
    if (!runActive_) {
        // A worker that has reported its end is left to return.
        if (syncThread_) syncThread_->wait(2000);
        return;
    }
    TSyncThread* worker = syncThread_;
    if (worker) {
        worker->requestStop();
        // The worker's last report is handled here, while the window waits for it: it puts the
        // earlier backup back.
        QDeadlineTimer deadline(ToolStopGraceMs + 5000);
        while (!worker->wait(20)) {
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
            if (deadline.hasExpired()) break;
        }
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        if (runActive_) {
            // A tool that cannot be ended: the window stops waiting for it.
            worker->detach();
            log("FormClose:The backup tool does not end; the window closes without it");
        }
    }
    if (runActive_) CMSynvFinish(BackupSerial, -1);
}

}  // namespace quill
