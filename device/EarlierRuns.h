#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "common/LogSink.h"
#include "link/BackupRunLock.h"

namespace quill {

class StatusLine;

// The backup runs that a killed program left behind: their own folders go and set-aside earlier
// backups come back, at once or, for a device whose earlier tool still runs, once that tool has
// ended (one that holds on too long is killed). A part of the device run.
class EarlierRuns : public QObject {
public:
    struct Host {
        // Where the device backups live.
        std::function<QString()> backupRoot;
        // The window is closing: the status line says nothing more.
        std::function<bool()> closed;
        // The earlier run of this device has been put right.
        std::function<void(const QString& serial)> ended;
    };

    // The status while a run waits for the tool of an earlier run to end.
    static constexpr const char* kEndingText = "An earlier backup run is still ending...";

    EarlierRuns(QObject* parent, StatusLine& status, LogSink log, Host host);

    // How long the tool of an earlier run (one whose program was killed) may go on ending
    // before its processes are killed.
    int EarlierRunKillMs = 20000;
    // Watches the tools of earlier runs that are still ending; made by Prepare.
    QTimer* TimerEarlierRun = nullptr;

    // Makes the watch's timer and repairs interrupted runs.
    void Prepare();
    // Puts right what runs interrupted by a crash left: their own folders go, set-aside
    // earlier backups come back; devices whose earlier tool still runs wait for its end.
    void RepairInterruptedRuns();
    // Whether the run or repair of an earlier run of this device waits for its tool to end.
    [[nodiscard]] bool EarlierRunEnding(const QString& serial) const;
    // Waits for the tool of an earlier run of the lock's device to end, then repairs its
    // folders (and tells the host, which starts the run that waited for it).
    void WaitForEarlierRun(std::unique_ptr<BackupRunLock> lock);
    // Tells where a set-aside backup was kept because something else had its name.
    void ShowKeptBackup(const std::filesystem::path& keptAt);

private:
    void TimerEarlierRunTimer();

    StatusLine& status_;
    const LogSink log_;
    Host host_;
    struct EndingRun {
        std::unique_ptr<BackupRunLock> lock;
        long toolGroup = 0;
        QElapsedTimer since;
        bool killed = false;
    };
    std::vector<EndingRun> endingRuns_;
};

}  // namespace quill
