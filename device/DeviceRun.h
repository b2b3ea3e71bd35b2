#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/LogSink.h"
#include "device/EarlierRuns.h"
#include "link/BackupIndex.h"
#include "link/BackupRunLock.h"
#include "widgets/StatusLine.h"

class QTimer;

namespace quill {

class BusyState;
class FolderWatch;
class KeyBag;
class SettingsStore;
class StatusLine;
class TSyncThread;
class WindowLinkReceiver;
class BackupAttachmentCopy;
struct WindowMessage;

// The device run: the connector's reports of iPhones attached and detached, and the backup run
// each attached iPhone starts. The device backup tool writes a fresh backup of it, its message
// database and address book are read out of the backup while it is written, and the device row
// opens by itself. The user's earlier backup of the device is set aside for the run and put back
// afterwards, whatever becomes of the run; runs a killed program left behind are put right.
class DeviceRun : public QObject {
public:
    // What the run asks of the rest of the window.
    struct Hooks {
        // Sets the device row's text and hint.
        std::function<void(const QString& text, const QString& hint)> changeDeviceRow;
        // Shows the device row's content: the read-out's two databases in the work folder.
        std::function<void()> openDeviceRow;
        // The device is gone: the back button, the copy button and the copy options hide.
        std::function<void()> hideDeviceViews;
        // Asks for the backup password of the named device and unlocks `keys` with it; false
        // when the user gives up. The prompt waits for the user.
        std::function<bool(const QString& name, KeyBag& keys)> unlockBackup;
        // Closes that prompt when it is open.
        std::function<void()> closeBackupPrompt;
        // A file a second start of the program handed over.
        std::function<void(const QString& path)> openHandedOffFile;
        // More of the read-out's attachments are in the work folder (see AttachmentsFolder).
        std::function<void()> attachmentsArrived;
    };
    struct Options {
        // The connector to start; by default the one installed with an installed program
        // (libexec/quillsms/quillink), else quillink in the work folder, or beside the program
        // file when the work folder has none.
        QString connectorProgram;
        // The device backup tool to run; by default the one QUILLSMS_BACKUP_TOOL or the setting
        // "BackupTool" names, else idevicebackup2 on the PATH.
        QString backupTool;
        // The class and caption by which the connector finds the window on the window link.
        QString linkClass;
        QString linkCaption;
    };

    static constexpr const char* kConnectorClass = "quilletsmsconnecter";

    // `settings` may be null (no setting names a tool then); it and the others must outlive
    // the run.
    DeviceRun(StatusLine& status, BusyState& busy, LogSink log, std::filesystem::path workFolder,
              const SettingsStore* settings, Options options, Hooks hooks);
    // A run still going on is ended as at Close, reading nothing more.
    ~DeviceRun() override;
    DeviceRun(const DeviceRun&) = delete;
    DeviceRun& operator=(const DeviceRun&) = delete;

    // Makes the backup index, repairs interrupted runs and starts the connector.
    void Start();
    // The window closes: a running backup is ended (its tool ended, the earlier backup put
    // back), nothing more is read and the connectors are closed.
    void Close();

    // A WM_COPYDATA sent to the window through the window link.
    void WMCopyData(const WindowMessage& message);
    // A serial reported while a device is present: starts a backup run for it.
    void StartBackupRun(const QString& serial);
    // The connector program Start starts.
    [[nodiscard]] QString ConnectorProgram() const;

    // Whether an iPhone is attached as the connector reported it; the device row's "Eject"
    // forgets it (nothing is sent to the device, and a run goes on).
    [[nodiscard]] bool DevicePresent() const { return devicePresent_; }
    void SetDevicePresent(bool present) { devicePresent_ = present; }
    // Whether a backup run is going on (its worker has not reported its end yet).
    [[nodiscard]] bool BackupRunning() const { return runActive_; }
    // A run is going on and has not found both databases: the working files may not belong
    // together yet.
    [[nodiscard]] bool ReadingDevice() const { return runActive_ && !runFoundDatabases_; }
    // The serial of the device whose backup tool started last.
    [[nodiscard]] const QString& BackupSerial() const { return backupSerial_; }
    // The user's earlier backup of the device is set aside during the run.
    [[nodiscard]] bool BackupMovedAside() const { return backupMovedAside_; }
    // The databases found in the backup being written; null before Start and after Close.
    [[nodiscard]] const BackupIndex* BackupIndexList() const { return backupIndexList_.get(); }

    // How long a device may be gone during a run before its tool is ended.
    int DeviceGoneTimeoutMs = 30000;
    // How long a tool that is asked to end gets before it is killed.
    int ToolStopGraceMs = 5000;
    // Scans the backup being written (every 3 s) and measures a device's absence during a run.
    [[nodiscard]] QTimer* TimerSyncStart() const { return timerSyncStart_; }
    [[nodiscard]] QTimer* TimerDeviceGone() const { return timerDeviceGone_; }
    // The runs a killed program left behind, put right at the start or once their tools have
    // ended.
    [[nodiscard]] EarlierRuns& EarlierRunWatch();

    // The backup tool program.
    [[nodiscard]] QString BackupToolProgram() const { return backupToolProgram_; }
    // Where the device backups live: the application-data folder's MobileSync/Backup.
    [[nodiscard]] static QString DeviceBackupRoot();

    // The worker's reports, each handled on this object's thread while the worker waits.
    void CMSyncStart(const QString& serial);
    void CMSynvFinish(const QString& serial, int toolStatus);
    void CMSyncFailed(const QString& reason);
    // One scan of the backup being written.
    void TimerSyncStartTimer();
    // Where a read-out's attachments are copied: the work folder's "attachments", owner-only,
    // replaced by the next read-out.
    [[nodiscard]] std::filesystem::path AttachmentsFolder() const;
    // Whether a read-out's attachments are still being copied into that folder.
    [[nodiscard]] bool CopyingAttachments() const;
    // Removes a backup folder the run's tool wrote, whole (see link/BackupRun.h).
    bool DeleteBackupFolder(const QString& folder);

private:
    void SyncProgress(int percent);
    // The tool's process group, before CMSyncStart; its last words, before CMSynvFinish.
    void NoteToolGroup(long group);
    void NoteToolSaid(const QString& line);
    void SetNotifierText(const QString& text);
    void ChangeDeviceRow(const QString& text, const QString& hint);

    // The connector (device/DeviceLink.cpp). StartConnector makes the window reachable and
    // launches it; ConnectorEnded starts it again when it dies (logged, at most a few times a
    // minute); CloseConnector sends every connector window its close message.
    void StartConnector();
    void LaunchConnector();
    void ConnectorEnded(int exitCode, QProcess::ExitStatus status);
    void CloseConnector();

    // Joins the scan timer, makes the device-gone timer and repairs interrupted runs.
    void PrepareBackupRuns();
    void ChooseBackupTool();
    void TimerDeviceGoneTimer();
    // The device's attach and detach as they bear on a run. A "2" waits briefly for the serial
    // of the departed device that follows it; only the run's own device's departure (or one the
    // sender does not name) starts the device-gone timer.
    void NoteDeviceAttached();
    void NoteDeviceDetached();
    void NoteDetachedSerial(const QString& serial);
    void DeviceLeft();
    // Puts the set-aside earlier backup back once the run's own backup is gone.
    void RestoreEarlierBackup(bool toolRan);
    // The device row as it is when no read-out is under way.
    void RestDeviceRow();
    // Whether the disk of the backups filled up during the run (by the tool's words or the
    // disk's free space).
    [[nodiscard]] bool DiskFullAfterRun() const;
    // Ends a running backup when the window closes: the tool is ended and the earlier backup is
    // put back before the window goes.
    void EndBackupRunForClose();
    // Both databases are in the work folder: the device row turns to "iPhone" and shows them.
    void BackupRunFoundDatabases();
    // Reads the databases of the run's complete backup of a device that encrypts its backups,
    // asking for its password.
    void ReadEncryptedRunBackup();

    StatusLine& status_;
    BusyState& busy_;
    const LogSink log_;
    const std::filesystem::path workFolder_;
    const SettingsStore* settings_;
    const Options options_;
    const Hooks hooks_;

    // The window is closing: nothing starts or is read any more.
    bool closed_ = false;
    bool devicePresent_ = false;
    bool backupMovedAside_ = false;
    QString deviceBackupFolder_;
    QString backupSerial_;
    QString backupToolFolder_;
    std::unique_ptr<BackupIndex> backupIndexList_;
    QTimer* timerSyncStart_ = nullptr;
    QTimer* timerDeviceGone_ = nullptr;
    QTimer* timerDetachSerial_ = nullptr;

    std::unique_ptr<WindowLinkReceiver> linkReceiver_;
    QProcess* connectorProcess_ = nullptr;
    bool connectorClosing_ = false;
    QElapsedTimer connectorClock_;
    std::deque<qint64> connectorStartTimes_;

    QString backupToolProgram_;
    QPointer<TSyncThread> syncThread_;
    // The running run's lock and record.
    std::unique_ptr<BackupRunLock> runLock_;
    RunRecord runRecord_;
    QString runToolSaid_;
    std::unique_ptr<EarlierRuns> earlierRuns_;
    // Scans the run's backup folder as soon as a file in it is complete, between the timer's
    // scans.
    FolderWatch* runWatch_ = nullptr;
    // A device's serial whose run waits for an earlier run's tool to end.
    QString waitingSerial_;
    bool runActive_ = false;
    bool runFoundDatabases_ = false;
    bool runEncrypted_ = false;
    bool deviceAttached_ = false;
    // The serial of the iPhone reported last; a "2" waiting for its serial.
    QString attachedSerial_;
    bool detachPending_ = false;
    bool promptingInRun_ = false;

    // The copy of the attachments out of a finished run's backup (device/RunAttachments.cpp),
    // on a thread of its own; the run ends when it is done, or stopped when the window closes.
    bool StartAttachmentCopy();
    void StopAttachmentCopy();
    // Puts the earlier backup back and ends the run.
    void FinishBackupRun();
    std::unique_ptr<BackupAttachmentCopy> attachmentCopy_;
    // The unlocked keys of an encrypted run's backup, for its attachments.
    std::shared_ptr<KeyBag> runKeys_;
};

}  // namespace quill
