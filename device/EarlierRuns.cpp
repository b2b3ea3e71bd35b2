#include "device/EarlierRuns.h"

#include <exception>
#include <utility>

#include "link/BackupRun.h"
#include "link/BackupTool.h"
#include "platform/Paths.h"
#include "widgets/StatusLine.h"

namespace quill {

namespace fs = std::filesystem;

namespace {

// How often the tool of an earlier run is looked at while it ends.
constexpr int kEarlierRunPollMs = 250;

}  // namespace

EarlierRuns::EarlierRuns(QObject* parent, StatusLine& status, LogSink log, Host host)
    : QObject(parent), status_(status), log_(std::move(log)), host_(std::move(host)) {}

void EarlierRuns::Prepare() {
    if (!TimerEarlierRun) {
        TimerEarlierRun = new QTimer(this);
        TimerEarlierRun->setObjectName(QStringLiteral("TimerEarlierRun"));
        TimerEarlierRun->setInterval(kEarlierRunPollMs);
        connect(TimerEarlierRun, &QTimer::timeout, this, &EarlierRuns::TimerEarlierRunTimer);
    }
    RepairInterruptedRuns();
}

void EarlierRuns::RepairInterruptedRuns() {
    try {
        std::vector<fs::path> kept;
        for (std::unique_ptr<BackupRunLock>& lock :
             repairInterruptedRuns(toPath(host_.backupRoot()), log_, &kept))
            WaitForEarlierRun(std::move(lock));
        for (const fs::path& folder : kept)
            ShowKeptBackup(folder);
    } catch (const std::exception& e) {
        log_(std::string("RepairBackupFolder:") + e.what());
    }
}

bool EarlierRuns::EarlierRunEnding(const QString& serial) const {
    for (const EndingRun& run : endingRuns_)
        if (run.lock->serial() == serial.toStdString()) return true;
    return false;
}

void EarlierRuns::WaitForEarlierRun(std::unique_ptr<BackupRunLock> lock) {
    EndingRun run;
    run.toolGroup = lock->readRecord().toolGroup;
    log_("RepairBackupFolder:The backup tool of an earlier run of " + lock->serial() +
         " is still running; its folders are put right once it has ended");
    run.lock = std::move(lock);
    run.since.start();
    endingRuns_.push_back(std::move(run));
    if (!host_.closed()) status_.SetNotifierText(QString::fromLatin1(kEndingText));
    if (TimerEarlierRun) TimerEarlierRun->start();
}

void EarlierRuns::TimerEarlierRunTimer() {
    const fs::path root = toPath(host_.backupRoot());
    for (std::size_t i = 0; i < endingRuns_.size();) {
        EndingRun& run = endingRuns_[i];
        if (run.lock->toolRunning()) {
            if (!run.killed && run.since.hasExpired(EarlierRunKillMs)) {
                // Its processes may hold on for ever (a tool that ignores the request to end).
                run.killed = true;
                log_("RepairBackupFolder:The backup tool of an earlier run of " +
                     run.lock->serial() + " still runs after " +
                     std::to_string(EarlierRunKillMs / 1000) + " s; it is ended");
                killToolGroup(run.toolGroup);
            }
            ++i;
            continue;
        }
        try {
            const RepairResult result = repairUnderLock(*run.lock, root, log_);
            if (result.outcome == RepairOutcome::KeptBeside) ShowKeptBackup(result.keptAt);
        } catch (const std::exception& e) {
            log_(std::string("RepairBackupFolder:") + e.what());
        }
        const QString serial = QString::fromStdString(run.lock->serial());
        endingRuns_.erase(endingRuns_.begin() + std::ptrdiff_t(i));
        host_.ended(serial);
    }
    if (endingRuns_.empty() && TimerEarlierRun) TimerEarlierRun->stop();
}

void EarlierRuns::ShowKeptBackup(const fs::path& keptAt) {
    if (host_.closed()) return;
    status_.SetNotifierText(QStringLiteral("Your earlier backup was kept as ") +
                            toQString(keptAt.filename()));
}

}  // namespace quill
