// The backup run: when the connector reports an iPhone's serial, the device backup tool writes
// a fresh backup of it, the message database and the address book are read out of the backup
// while it is written, and the conversations show by themselves. The user's earlier backup of
// the device is set aside for the run and put back afterwards, whatever becomes of the run.
#include "device/DeviceRun.h"

#include <sys/statvfs.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <exception>
#include <vector>

#include "common/BusyState.h"
#include "device/SyncThread.h"
#include "export/BackupAttachmentCopy.h"
#include "link/BackupReader.h"
#include "link/BackupRun.h"
#include "link/BackupTool.h"
#include "link/KeyBag.h"
#include "platform/FolderWatch.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/WindowLink.h"
#include "widgets/StatusLine.h"

namespace quill {

namespace fs = std::filesystem;

namespace {

const QString kReadingText = QStringLiteral("iPhone Connected, reading data...");
// How long a "2" waits for the departed device's serial; a sender that names none has sent
// everything by then.
constexpr int kDetachSerialWaitMs = 1000;
const QString kEncryptedText = QStringLiteral("This iPhone encrypts its backups");

}  // namespace

DeviceRun::DeviceRun(StatusLine& status, BusyState& busy, LogSink log, fs::path workFolder,
                     const SettingsStore* settings, Options options, Hooks hooks)
    : status_(status),
      busy_(busy),
      log_(std::move(log)),
      workFolder_(std::move(workFolder)),
      settings_(settings),
      options_(std::move(options)),
      hooks_(std::move(hooks)) {
    timerSyncStart_ = new QTimer(this);
    timerSyncStart_->setObjectName(QStringLiteral("TimerSyncStart"));
    timerSyncStart_->setInterval(3000);
    ChooseBackupTool();
}

DeviceRun::~DeviceRun() {
    // A run still going on ends here, reading nothing more.
    closed_ = true;
    EndBackupRunForClose();
    // A connector still running is ended with its process object, whose end then must not
    // reach this run any more.
    if (connectorProcess_) connectorProcess_->disconnect(this);
}

void DeviceRun::Start() {
    timerSyncStart_->stop();
    backupIndexList_ = std::make_unique<BackupIndex>();
    PrepareBackupRuns();
    StartConnector();
}

void DeviceRun::Close() {
    closed_ = true;
    EndBackupRunForClose();
    backupIndexList_.reset();
    CloseConnector();
}

void DeviceRun::SetNotifierText(const QString& text) {
    status_.SetNotifierText(text);
}

void DeviceRun::ChangeDeviceRow(const QString& text, const QString& hint) {
    hooks_.changeDeviceRow(text, hint);
}

QString DeviceRun::DeviceBackupRoot() {
    return toQString(deviceBackupRoot(
        toPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))));
}

void DeviceRun::ChooseBackupTool() {
    QString tool = options_.backupTool;
    if (tool.isEmpty()) tool = qEnvironmentVariable(kBackupToolVariable);
    if (tool.isEmpty() && settings_) tool = settings_->value(kBackupToolSetting);
    if (tool.isEmpty()) tool = toQString(findBackupTool());
    backupToolProgram_ = tool.isEmpty() ? QString() : QFileInfo(tool).absoluteFilePath();
    backupToolFolder_ = tool.isEmpty() ? QString() : QFileInfo(tool).absolutePath();
}

void DeviceRun::PrepareBackupRuns() {
    connect(timerSyncStart_, &QTimer::timeout, this, &DeviceRun::TimerSyncStartTimer,
            Qt::UniqueConnection);
    if (!timerDeviceGone_) {
        timerDeviceGone_ = new QTimer(this);
        timerDeviceGone_->setObjectName(QStringLiteral("TimerDeviceGone"));
        timerDeviceGone_->setSingleShot(true);
        connect(timerDeviceGone_, &QTimer::timeout, this, &DeviceRun::TimerDeviceGoneTimer);
    }
    EarlierRunWatch().Prepare();
}

EarlierRuns& DeviceRun::EarlierRunWatch() {
    if (!earlierRuns_) {
        EarlierRuns::Host host;
        host.backupRoot = [] { return DeviceBackupRoot(); };
        host.closed = [this] { return closed_; };
        host.ended = [this](const QString& serial) {
            if (serial == waitingSerial_) {
                waitingSerial_.clear();
                // The run that waited starts now, if its device is still there.
                if (devicePresent_ && deviceAttached_ && !closed_) StartBackupRun(serial);
            }
        };
        earlierRuns_ = std::make_unique<EarlierRuns>(nullptr, status_, log_, std::move(host));
    }
    return *earlierRuns_;
}

void DeviceRun::RestDeviceRow() {
    if (closed_) return;
    ChangeDeviceRow(QStringLiteral("No iPhone Detected"), QStringLiteral("Your iPhone Devices"));
}

void DeviceRun::StartBackupRun(const QString& serial) {
    // One run at a time: a serial during a run (the device plugged in again) waits for its end.
    if (runActive_ || closed_) return;
    SetNotifierText(kReadingText);
    ChangeDeviceRow(QStringLiteral("Reading iPhone..."), QString());
    runFoundDatabases_ = false;
    runEncrypted_ = false;
    runToolSaid_.clear();
    const auto refuse = [this](const QString& text) {
        SetNotifierText(text);
        RestDeviceRow();
    };
    if (backupToolFolder_.isEmpty() || !QFileInfo(backupToolFolder_).isDir()) {
        log_("WMCopyData: 6757568562");
        refuse(QStringLiteral("No backup tool (idevicebackup2) found"));
        return;
    }
    const fs::path root = toPath(DeviceBackupRoot());
    const fs::path device = root / serial.toStdString();
    deviceBackupFolder_ = toQString(device);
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
        log_("WMCopyData:Cannot create the folder " + root.string() + ": " + ec.message());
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
            log_("WMCopyData:A backup run of another program holds " + device.string() +
                 "; no backup is made");
            refuse(QStringLiteral("Another program is backing up this iPhone"));
            return;
        case BackupRunLock::Take::Failed:
            log_("WMCopyData:" + why + "; no backup is made");
            refuse(QStringLiteral("Cannot lock the backup folder"));
            return;
    }
    // A run interrupted earlier may have left its folder, and the user's backup set aside.
    const RepairResult repaired = repairInterruptedRun(device, lock->readRecord().runId, log_);
    if (repaired.outcome == RepairOutcome::Failed) {
        log_("WMCopyData:An interrupted run's folders of " + device.string() +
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
        log_(std::string("WMCopyData:") + e.what() + "; no backup is made");
        lock->finish();
        refuse(QStringLiteral("Cannot write to the backup folder"));
        return;
    }
    // The user's earlier backup is never written into: it is set aside, or the run is refused.
    if (record.setAside) {
        if (!renameFolderNoReplace(device, movedAsideFolder(device), &why)) {
            log_("WMCopyData:Cannot set the earlier backup " + device.string() + " aside (" + why +
                 "); no backup is made");
            lock->finish();
            refuse(QStringLiteral("Cannot set your earlier backup aside"));
            return;
        }
        backupMovedAside_ = true;
    }
    // The folder the tool writes carries this run's marker: only such a folder is ever deleted.
    int toolLock = -1;
    if (makeRunFolder(device, record.runId, &why)) toolLock = lock->lockForTool(&why);
    if (toolLock < 0) {
        log_("WMCopyData:" + why + "; no backup is made");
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

void DeviceRun::NoteToolGroup(long group) {
    runRecord_.toolGroup = group;
    if (!runLock_) return;
    try {
        runLock_->writeRecord(runRecord_);
    } catch (const std::exception& e) {
        log_(std::string("CMSyncStart:") + e.what());
    }
}

void DeviceRun::NoteToolSaid(const QString& line) {
    runToolSaid_ = line;
}

void DeviceRun::CMSyncStart(const QString& serial) {
    backupSerial_ = serial;
    if (closed_ || !backupIndexList_) return;
    try {
        backupIndexList_->Add(std::string(kGetSMSDB), {});
        backupIndexList_->Add(std::string(kGetAddressbook), {});
        timerSyncStart_->start();
        if (!runWatch_) {
            runWatch_ = new FolderWatch(this);
            // A completed file is scanned for at once; the timer stays for what the watch
            // cannot see, and its stop ends these scans too.
            connect(runWatch_, &FolderWatch::changed, this, [this] {
                if (timerSyncStart_->isActive())
                    TimerSyncStartTimer();
                else
                    runWatch_->stop();
            });
        }
        runWatch_->watch(toPath(DeviceBackupRoot()) / serial.toStdString());
    } catch (const std::exception& e) {
        log_(std::string("CMSyncStart:") + e.what());
    }
}

void DeviceRun::SyncProgress(int percent) {
    // Once the databases are read, or the device is gone, the status line tells that instead.
    if (closed_ || !runActive_ || runFoundDatabases_ || runEncrypted_ || !deviceAttached_ ||
        !devicePresent_)
        return;
    SetNotifierText(kReadingText + QStringLiteral(" %1%").arg(percent));
}

void DeviceRun::TimerSyncStartTimer() {
    // Messages that reach the window while it closes find no index and do nothing.
    if (!backupIndexList_) return;
    try {
        const fs::path folder = toPath(DeviceBackupRoot()) / backupSerial_.toStdString();
        std::error_code ec;
        if (!fs::exists(folder, ec)) {
            log_("TimerSyncStartTimer:682:" + folder.string());
            return;
        }
        const ScanOutcome outcome = scanBackupFolder(folder, workFolder_, *backupIndexList_, log_);
        if (!outcome.encryptedFile.empty() && !runEncrypted_) {
            // Its databases cannot be read without the backup password: the run goes on to its
            // end without them.
            runEncrypted_ = true;
            timerSyncStart_->stop();
            SetNotifierText(kEncryptedText);
            log_("TimerSyncStartTimer:This iPhone encrypts its backups: " +
                 outcome.encryptedFile.string());
        }
        if (bothDatabasesFound(*backupIndexList_)) BackupRunFoundDatabases();
    } catch (const std::exception& e) {
        log_(std::string("TimerSyncStartTimer: ") + e.what());
    }
}

void DeviceRun::BackupRunFoundDatabases() {
    ChangeDeviceRow(QStringLiteral("iPhone"), QStringLiteral("Click to Read Your iPhone SMS."));
    busy_.Clear();
    backupIndexList_->Clear();
    timerSyncStart_->stop();
    if (runWatch_) runWatch_->stop();
    runFoundDatabases_ = true;
    hooks_.openDeviceRow();
}

void DeviceRun::ReadEncryptedRunBackup() {
    try {
        const fs::path folder = toPath(deviceBackupFolder_);
        const BackupDescription description = describeBackup(folder);
        if (!description.encrypted) return;
        KeyBag keys = readBackupKeyBag(folder);
        const QString name = description.deviceName.empty()
                                 ? QStringLiteral("iPhone")
                                 : QString::fromStdString(description.deviceName);
        SetNotifierText(QStringLiteral("Enter the backup password of ") + name);
        // The prompt waits for the user; a window that closes meanwhile closes it.
        promptingInRun_ = true;
        const bool unlocked = hooks_.unlockBackup(name, keys);
        promptingInRun_ = false;
        if (closed_ || !backupIndexList_) return;
        if (!unlocked) {
            SetNotifierText(kEncryptedText);
            return;
        }
        SetNotifierText(kReadingText);
        const ExtractedDatabases found =
            openBackupReader(folder, description, &keys)->extract(workFolder_, log_);
        // The attachments are read with the same keys once the run is over.
        runKeys_ = std::make_shared<KeyBag>(std::move(keys));
        if (found.messageRecord.empty() || found.addressBookRecord.empty()) {
            SetNotifierText(QStringLiteral("No messages read from the iPhone"));
            return;
        }
        backupIndexList_->SetValue(kGetSMSDB, found.messageRecord);
        backupIndexList_->SetValue(kGetAddressbook, found.addressBookRecord);
        BackupRunFoundDatabases();
    } catch (const std::exception& e) {
        log_(std::string("CMSynvFinish:") + e.what());
        if (!closed_) SetNotifierText(kEncryptedText);
    }
}

void DeviceRun::CMSynvFinish(const QString&, int toolStatus) {
    if (!runActive_) return;
    try {
        if (timerDeviceGone_) timerDeviceGone_->stop();
        // A window that closes reads nothing more.
        if (busy_.IsBusy() && !closed_ && !runEncrypted_) TimerSyncStartTimer();
        // No scan may reach the earlier backup once it has its name again.
        timerSyncStart_->stop();
        if (runWatch_) runWatch_->stop();
        // A complete encrypted backup is read with its password, asked for now.
        if (busy_.IsBusy() && runEncrypted_ && !closed_ && toolStatus == 0 && !runFoundDatabases_)
            ReadEncryptedRunBackup();
        if (busy_.IsBusy()) log_("CMSynvFinish:688686488");
        if (toolStatus != 0)
            log_("CMSynvFinish:The backup tool ended with status " + std::to_string(toolStatus));
        if (!runFoundDatabases_ && !runEncrypted_ && !closed_ && deviceAttached_ && devicePresent_)
            SetNotifierText(toolStatus == kToolDeviceGone
                                ? QStringLiteral("The iPhone's backup did not finish")
                                : QStringLiteral("No messages read from the iPhone"));
        // The messages are shown, but the backup could not be written to its end.
        if (runFoundDatabases_ && toolStatus != 0 && !closed_ && DiskFullAfterRun())
            SetNotifierText(QStringLiteral("The disk is full; the backup did not finish"));
        if (!runFoundDatabases_) RestDeviceRow();
        // The messages' files are copied out of the finished backup before it is deleted; the
        // run ends once they are.
        if (runFoundDatabases_ && toolStatus == 0 && !closed_ && StartAttachmentCopy()) return;
    } catch (const std::exception& e) {
        log_(std::string("CMSynvFinish:") + e.what());
    }
    FinishBackupRun();
}

void DeviceRun::FinishBackupRun() {
    RestoreEarlierBackup(true);
    runActive_ = false;
    syncThread_ = nullptr;
    runKeys_.reset();
}

void DeviceRun::CMSyncFailed(const QString& reason) {
    if (!runActive_) return;
    log_("Execute: 6622268562 " + reason.toStdString());
    if (!closed_) SetNotifierText(QStringLiteral("The backup tool could not be started"));
    RestDeviceRow();
    RestoreEarlierBackup(false);
    runActive_ = false;
    syncThread_ = nullptr;
}

bool DeviceRun::DeleteBackupFolder(const QString& folder) {
    return quill::DeleteBackupFolder(toPath(folder), log_);
}

bool DeviceRun::DiskFullAfterRun() const {
    if (runToolSaid_.contains(QStringLiteral("No space left on device"))) return true;
    struct statvfs space {};
    const QByteArray root = QFile::encodeName(DeviceBackupRoot());
    return ::statvfs(root.constData(), &space) == 0 && space.f_bavail == 0;
}

void DeviceRun::RestoreEarlierBackup(bool toolRan) {
    if (runLock_ && runLock_->toolRunning()) {
        // A process of the tool has left its group and still runs: the folders are put right
        // once it has ended too.
        log_(
            "CMSynvFinish:A process of the backup tool still runs; the earlier backup is put "
            "back once it has ended");
        try {
            runLock_->writeRecord(runRecord_);
        } catch (const std::exception& e) {
            log_(std::string("CMSynvFinish:") + e.what());
        }
        EarlierRunWatch().WaitForEarlierRun(std::move(runLock_));
        backupMovedAside_ = false;
        return;
    }
    try {
        const fs::path device = toPath(deviceBackupFolder_);
        std::error_code ec;
        const bool present = fs::symlink_status(device, ec).type() != fs::file_type::not_found;
        // Only a folder that carries this run's marker is the run's to delete.
        const bool ours = carriesRunMarker(device, runRecord_.runId);
        if (backupMovedAside_) {
            if (present && !ours) {
                const RepairResult kept = repairInterruptedRun(device, runRecord_.runId, log_);
                if (kept.outcome == RepairOutcome::KeptBeside)
                    EarlierRunWatch().ShowKeptBackup(kept.keptAt);
            } else if (!present || DeleteBackupFolder(deviceBackupFolder_)) {
                // Also when the tool wrote no folder at all, the name is free again.
                std::string why;
                if (!renameFolderNoReplace(movedAsideFolder(device), device, &why))
                    log_("CMSynvFinish:688686489:" + why);
            } else {
                log_("CMSynvFinish:688686490:" + device.string());
            }
        } else if (ours) {
            if (!DeleteBackupFolder(deviceBackupFolder_) && toolRan)
                log_("CMSynvFinish:688686491:" + device.string());
        } else if (present && toolRan) {
            log_("CMSynvFinish:688686491:" + device.string());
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
        log_(std::string("CMSynvFinish:") + e.what());
    }
    runLock_.reset();
    backupMovedAside_ = false;
}

void DeviceRun::NoteDeviceAttached() {
    deviceAttached_ = true;
    if (timerDeviceGone_) timerDeviceGone_->stop();
}

void DeviceRun::NoteDeviceDetached() {
    detachPending_ = true;
    if (!timerDetachSerial_) {
        timerDetachSerial_ = new QTimer(this);
        timerDetachSerial_->setObjectName(QStringLiteral("TimerDetachSerial"));
        timerDetachSerial_->setSingleShot(true);
        connect(timerDetachSerial_, &QTimer::timeout, this, [this] {
            if (detachPending_) DeviceLeft();
        });
    }
    timerDetachSerial_->start(kDetachSerialWaitMs);
}

void DeviceRun::DeviceLeft() {
    detachPending_ = false;
    if (timerDetachSerial_) timerDetachSerial_->stop();
    deviceAttached_ = false;
    if (runActive_ && timerDeviceGone_) timerDeviceGone_->start(DeviceGoneTimeoutMs);
}

void DeviceRun::NoteDetachedSerial(const QString& serial) {
    if (!detachPending_) return;
    if (attachedSerial_.isEmpty() || serial == attachedSerial_) {
        DeviceLeft();
        return;
    }
    detachPending_ = false;
    if (timerDetachSerial_) timerDetachSerial_->stop();
    // Another device left: the iPhone being read is still attached, and its read-out goes on.
    if (!deviceAttached_ || closed_) return;
    devicePresent_ = true;
    if (runActive_ && !runFoundDatabases_) {
        ChangeDeviceRow(QStringLiteral("Reading iPhone..."), QString());
        SetNotifierText(kReadingText);
    } else if (runFoundDatabases_) {
        ChangeDeviceRow(QStringLiteral("iPhone"), QStringLiteral("Click to Read Your iPhone SMS."));
    }
}

void DeviceRun::TimerDeviceGoneTimer() {
    if (!runActive_ || deviceAttached_ || !syncThread_) return;
    // A tool that has not noticed the device's departure would hold the run, and the user's
    // backup with it, for ever.
    log_("TimerDeviceGone:The iPhone is gone; the backup tool is ended");
    syncThread_->requestStop();
}

void DeviceRun::EndBackupRunForClose() {
    // A copy of the attachments under way stops; what it copied stays.
    StopAttachmentCopy();
    timerSyncStart_->stop();
    if (timerDeviceGone_) timerDeviceGone_->stop();
    if (promptingInRun_) {
        // The run's end waits in the password prompt further down this thread's stack: the
        // prompt closes, and that end puts the earlier backup back once this returns.
        hooks_.closeBackupPrompt();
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
            log_("FormClose:The backup tool does not end; the window closes without it");
        }
    }
    if (runActive_) CMSynvFinish(backupSerial_, -1);
}

}  // namespace quill
