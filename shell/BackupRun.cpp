// The backup run: when the connector reports an iPhone's serial, the device backup tool writes
// a fresh backup of it, the message database and the address book are read out of the backup
// while it is written, and the conversations show by themselves. The user's earlier backup of
// the device is set aside for the run and put back afterwards, whatever becomes of the run.
#include "link/BackupRun.h"

#include <sys/statvfs.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <exception>
#include <vector>

#include "export/ArchiveShelf.h"
#include "export/FrmBackupPass.h"
#include "link/BackupReader.h"
#include "link/BackupTool.h"
#include "platform/Paths.h"
#include "shell/EarlierRuns.h"
#include "shell/FolderWatch.h"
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
// How long a "2" waits for the departed device's serial; a sender that names none has sent
// everything by then.
constexpr int kDetachSerialWaitMs = 1000;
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
    EarlierRunWatch().Prepare();
}

EarlierRuns& TFormMain::EarlierRunWatch() {
    if (!earlierRuns_) {
        EarlierRuns::Host host;
        host.backupRoot = [] { return DeviceBackupRoot(); };
        host.closed = [this] { return closed_; };
        host.ended = [this](const QString& serial) {
            if (serial == waitingSerial_) {
                waitingSerial_.clear();
                // The run that waited starts now, if its device is still there.
                if (DevicePresent && deviceAttached_ && !closed_) StartBackupRun(serial);
            }
        };
        earlierRuns_ = std::make_unique<EarlierRuns>(nullptr, Status(), std::move(host));
    }
    return *earlierRuns_;
}

void TFormMain::RestDeviceRow() {
    if (closed_) return;
    shelf_->ChangeDeviceRow(QStringLiteral("No iPhone Detected"),
                            QStringLiteral("Your iPhone Devices"));
}

void TFormMain::StartBackupRun(const QString& serial) {
    // One run at a time: a serial during a run (the device plugged in again) waits for its end.
    if (runActive_ || closed_) return;
    SetNotifierText(kReadingText);
    shelf_->ChangeDeviceRow(QStringLiteral("Reading iPhone..."), QString());
    runFoundDatabases_ = false;
    runEncrypted_ = false;
    runToolSaid_.clear();
    const auto refuse = [this](const QString& text) {
        SetNotifierText(text);
        RestDeviceRow();
    };
    if (BackupToolFolder.isEmpty() || !QFileInfo(BackupToolFolder).isDir()) {
        log("WMCopyData: 6757568562");
        refuse(QStringLiteral("No backup tool (idevicebackup2) found"));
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
        refuse(QStringLiteral("Cannot create the backup folder"));
        return;
    }
    // The tool of an earlier run of this device may still write: this run waits for its end.
    if (EarlierRunWatch().EarlierRunEnding(serial)) {
        waitingSerial_ = serial;
        SetNotifierText(QString::fromLatin1(EarlierRuns::kEndingText));
        return;
    }
    // The device's folders are this program's only while it holds their run lock.
    auto lock = std::make_unique<BackupRunLock>(root, serial.toStdString());
    std::string why;
    switch (lock->take(&why)) {
        case BackupRunLock::Take::Taken:
            break;
        case BackupRunLock::Take::ToolStillRunning:
            waitingSerial_ = serial;
            EarlierRunWatch().WaitForEarlierRun(std::move(lock));
            return;
        case BackupRunLock::Take::HeldByProgram:
            log("WMCopyData:A backup run of another program holds " + device.string() +
                "; no backup is made");
            refuse(QStringLiteral("Another program is backing up this iPhone"));
            return;
        case BackupRunLock::Take::Failed:
            log("WMCopyData:" + why + "; no backup is made");
            refuse(QStringLiteral("Cannot lock the backup folder"));
            return;
    }
    // A run interrupted earlier may have left its folder, and the user's backup set aside.
    const RepairResult repaired = repairInterruptedRun(device, lock->readRecord().runId, kLog);
    if (repaired.outcome == RepairOutcome::Failed) {
        log("WMCopyData:An interrupted run's folders of " + device.string() +
            " cannot be put right; no backup is made");
        refuse(QStringLiteral("Cannot set your earlier backup aside"));
        return;
    }
    RunRecord record;
    record.runId = newRunId();
    record.owner = static_cast<long>(QCoreApplication::applicationPid());
    record.setAside = fs::symlink_status(device, ec).type() != fs::file_type::not_found;
    try {
        // Written before anything moves: a crash from here on is put right by the next start.
        lock->writeRecord(record);
    } catch (const std::exception& e) {
        log(std::string("WMCopyData:") + e.what() + "; no backup is made");
        lock->finish();
        refuse(QStringLiteral("Cannot write to the backup folder"));
        return;
    }
    // The user's earlier backup is never written into: it is set aside, or the run is refused.
    if (record.setAside) {
        if (!renameFolderNoReplace(device, movedAsideFolder(device), &why)) {
            log("WMCopyData:Cannot set the earlier backup " + device.string() + " aside (" + why +
                "); no backup is made");
            lock->finish();
            refuse(QStringLiteral("Cannot set your earlier backup aside"));
            return;
        }
        BackupMovedAside = true;
    }
    // The folder the tool writes carries this run's marker: only such a folder is ever deleted.
    int toolLock = -1;
    if (makeRunFolder(device, record.runId, &why)) toolLock = lock->lockForTool(&why);
    if (toolLock < 0) {
        log("WMCopyData:" + why + "; no backup is made");
        runLock_ = std::move(lock);
        runRecord_ = record;
        RestoreEarlierBackup(false);
        refuse(QStringLiteral("Cannot write to the backup folder"));
        return;
    }
    runLock_ = std::move(lock);
    runRecord_ = record;
    runActive_ = true;
    SyncReports reports;
    reports.CMSyncFailed = [this](const QString& reason) { CMSyncFailed(reason); };
    reports.NoteToolGroup = [this](long group) { NoteToolGroup(group); };
    reports.CMSyncStart = [this](const QString& started) { CMSyncStart(started); };
    reports.SyncProgress = [this](int percent) { SyncProgress(percent); };
    reports.NoteToolSaid = [this](const QString& line) { NoteToolSaid(line); };
    reports.CMSynvFinish = [this](const QString& ended, int status) {
        CMSynvFinish(ended, status);
    };
    auto* worker = new TSyncThread(this, std::move(reports), backupToolProgram_, serial,
                                   toQString(root), ToolStopGraceMs, toolLock);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    syncThread_ = worker;
    worker->start();
}

void TFormMain::NoteToolGroup(long group) {
    runRecord_.toolGroup = group;
    if (!runLock_) return;
    try {
        runLock_->writeRecord(runRecord_);
    } catch (const std::exception& e) {
        log(std::string("CMSyncStart:") + e.what());
    }
}

void TFormMain::NoteToolSaid(const QString& line) {
    runToolSaid_ = line;
}

void TFormMain::CMSyncStart(const QString& serial) {
    BackupSerial = serial;
    if (closed_ || !BackupIndexList) return;
    try {
        BackupIndexList->Add(std::string(kGetSMSDB), {});
        BackupIndexList->Add(std::string(kGetAddressbook), {});
        TimerSyncStart->start();
        if (!runWatch_) {
            runWatch_ = new FolderWatch(this);
            // A completed file is scanned for at once; the timer stays for what the watch
            // cannot see, and its stop ends these scans too.
            connect(runWatch_, &FolderWatch::changed, this, [this] {
                if (TimerSyncStart->isActive())
                    TimerSyncStartTimer();
                else
                    runWatch_->stop();
            });
        }
        runWatch_->watch(toPath(DeviceBackupRoot()) / serial.toStdString());
    } catch (const std::exception& e) {
        log(std::string("CMSyncStart:") + e.what());
    }
}

void TFormMain::SyncProgress(int percent) {
    // Once the databases are read, or the device is gone, the status line tells that instead.
    if (closed_ || !runActive_ || runFoundDatabases_ || runEncrypted_ || !deviceAttached_ ||
        !DevicePresent)
        return;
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
    shelf_->ChangeDeviceRow(QStringLiteral("iPhone"),
                            QStringLiteral("Click to Read Your iPhone SMS."));
    busy_.Clear();
    BackupIndexList->Clear();
    TimerSyncStart->stop();
    if (runWatch_) runWatch_->stop();
    runFoundDatabases_ = true;
    shelf_->OpenTreeViewPanelByTag(ArchiveShelf::kDeviceRowTag);
}

void TFormMain::ReadEncryptedRunBackup() {
    try {
        const fs::path folder = toPath(DeviceBackupFolder);
        const BackupDescription description = describeBackup(folder);
        if (!description.encrypted) return;
        KeyBag keys = readBackupKeyBag(folder);
        const QString name = description.deviceName.empty()
                                 ? QStringLiteral("iPhone")
                                 : QString::fromStdString(description.deviceName);
        SetNotifierText(QStringLiteral("Enter the backup password of ") + name);
        // The prompt waits for the user; a window that closes meanwhile closes it.
        promptingInRun_ = true;
        const bool unlocked = shelf_->BackupPasswordPrompt().UnlockBackup(name, keys);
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
        if (busy_.IsBusy() && !closed_ && !runEncrypted_) TimerSyncStartTimer();
        // No scan may reach the earlier backup once it has its name again.
        TimerSyncStart->stop();
        if (runWatch_) runWatch_->stop();
        // A complete encrypted backup is read with its password, asked for now.
        if (busy_.IsBusy() && runEncrypted_ && !closed_ && toolStatus == 0 && !runFoundDatabases_)
            ReadEncryptedRunBackup();
        if (busy_.IsBusy()) log("CMSynvFinish:688686488");
        if (toolStatus != 0)
            log("CMSynvFinish:The backup tool ended with status " + std::to_string(toolStatus));
        if (!runFoundDatabases_ && !runEncrypted_ && !closed_ && deviceAttached_ && DevicePresent)
            SetNotifierText(toolStatus == kToolDeviceGone
                                ? QStringLiteral("The iPhone's backup did not finish")
                                : QStringLiteral("No messages read from the iPhone"));
        // The messages are shown, but the backup could not be written to its end.
        if (runFoundDatabases_ && toolStatus != 0 && !closed_ && DiskFullAfterRun())
            SetNotifierText(QStringLiteral("The disk is full; the backup did not finish"));
        if (!runFoundDatabases_) RestDeviceRow();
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
    RestDeviceRow();
    RestoreEarlierBackup(false);
    runActive_ = false;
    syncThread_ = nullptr;
}

bool TFormMain::DeleteBackupFolder(const QString& folder) {
    return quill::DeleteBackupFolder(toPath(folder), kLog);
}

bool TFormMain::DiskFullAfterRun() const {
    if (runToolSaid_.contains(QStringLiteral("No space left on device"))) return true;
    struct statvfs space {};
    const QByteArray root = QFile::encodeName(DeviceBackupRoot());
    return ::statvfs(root.constData(), &space) == 0 && space.f_bavail == 0;
}

void TFormMain::RestoreEarlierBackup(bool toolRan) {
    if (runLock_ && runLock_->toolRunning()) {
        // A process of the tool has left its group and still runs: the folders are put right
        // once it has ended too.
        log("CMSynvFinish:A process of the backup tool still runs; the earlier backup is put "
            "back once it has ended");
        try {
            runLock_->writeRecord(runRecord_);
        } catch (const std::exception& e) {
            log(std::string("CMSynvFinish:") + e.what());
        }
        EarlierRunWatch().WaitForEarlierRun(std::move(runLock_));
        BackupMovedAside = false;
        return;
    }
    try {
        const fs::path device = toPath(DeviceBackupFolder);
        std::error_code ec;
        const bool present = fs::symlink_status(device, ec).type() != fs::file_type::not_found;
        // Only a folder that carries this run's marker is the run's to delete.
        const bool ours = carriesRunMarker(device, runRecord_.runId);
        if (BackupMovedAside) {
            if (present && !ours) {
                const RepairResult kept = repairInterruptedRun(device, runRecord_.runId, kLog);
                if (kept.outcome == RepairOutcome::KeptBeside)
                    EarlierRunWatch().ShowKeptBackup(kept.keptAt);
            } else if (!present || DeleteBackupFolder(DeviceBackupFolder)) {
                // Also when the tool wrote no folder at all, the name is free again.
                std::string why;
                if (!renameFolderNoReplace(movedAsideFolder(device), device, &why))
                    log("CMSynvFinish:688686489:" + why);
            } else {
                log("CMSynvFinish:688686490:" + device.string());
            }
        } else if (ours) {
            if (!DeleteBackupFolder(DeviceBackupFolder) && toolRan)
                log("CMSynvFinish:688686491:" + device.string());
        } else if (present && toolRan) {
            log("CMSynvFinish:688686491:" + device.string());
        }
        if (runLock_) {
            // A folder left half-removed keeps its record, for the next start to finish.
            if (fs::exists(movedAsideFolder(device), ec) ||
                carriesRunMarker(device, runRecord_.runId))
                runLock_.reset();
            else
                runLock_->finish();
        }
    } catch (const std::exception& e) {
        log(std::string("CMSynvFinish:") + e.what());
    }
    runLock_.reset();
    BackupMovedAside = false;
}

void TFormMain::NoteDeviceAttached() {
    deviceAttached_ = true;
    if (TimerDeviceGone) TimerDeviceGone->stop();
}

void TFormMain::NoteDeviceDetached() {
    detachPending_ = true;
    if (!TimerDetachSerial) {
        TimerDetachSerial = new QTimer(this);
        TimerDetachSerial->setObjectName(QStringLiteral("TimerDetachSerial"));
        TimerDetachSerial->setSingleShot(true);
        connect(TimerDetachSerial, &QTimer::timeout, this, [this] {
            if (detachPending_) DeviceLeft();
        });
    }
    TimerDetachSerial->start(kDetachSerialWaitMs);
}

void TFormMain::DeviceLeft() {
    detachPending_ = false;
    if (TimerDetachSerial) TimerDetachSerial->stop();
    deviceAttached_ = false;
    if (runActive_ && TimerDeviceGone) TimerDeviceGone->start(DeviceGoneTimeoutMs);
}

void TFormMain::NoteDetachedSerial(const QString& serial) {
    if (!detachPending_) return;
    if (attachedSerial_.isEmpty() || serial == attachedSerial_) {
        DeviceLeft();
        return;
    }
    detachPending_ = false;
    if (TimerDetachSerial) TimerDetachSerial->stop();
    // Another device left: the iPhone being read is still attached, and its read-out goes on.
    if (!deviceAttached_ || closed_) return;
    DevicePresent = true;
    if (runActive_ && !runFoundDatabases_) {
        shelf_->ChangeDeviceRow(QStringLiteral("Reading iPhone..."), QString());
        SetNotifierText(kReadingText);
    } else if (runFoundDatabases_) {
        shelf_->ChangeDeviceRow(QStringLiteral("iPhone"),
                                QStringLiteral("Click to Read Your iPhone SMS."));
    }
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
        if (TFormBackupPass* prompt = shelf_->FormBackupPass()) prompt->close();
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
