#include "device/SyncThread.h"

#include <unistd.h>

#include <chrono>

#include "link/BackupTool.h"
#include "platform/Paths.h"

namespace quill {

TSyncThread::TSyncThread(QObject* receiver, SyncReports reports, QString toolPath, QString serial,
                         QString backupRoot, int stopGraceMs, int toolLockFd)
    : form_(receiver),
      reports_(std::move(reports)),
      toolPath_(std::move(toolPath)),
      serial_(std::move(serial)),
      backupRoot_(std::move(backupRoot)),
      stopGraceMs_(stopGraceMs),
      toolLockFd_(toolLockFd) {
    setObjectName(QStringLiteral("TSyncThread"));
}

TSyncThread::~TSyncThread() {
    if (toolLockFd_ >= 0) ::close(toolLockFd_);
}

template <typename Call>
void TSyncThread::callWindow(Call call) {
    if (detached_ || !form_) return;
    QMetaObject::invokeMethod(form_, std::move(call), Qt::BlockingQueuedConnection);
}

void TSyncThread::run() {
    ToolProcess tool;
    const bool started =
        tool.start(toPath(toolPath_),
                   backupToolArguments(serial_.toStdString(), toPath(backupRoot_)), toolLockFd_);
    // From here on only the tool's processes hold the tool part of the run lock.
    if (toolLockFd_ >= 0) ::close(toolLockFd_);
    toolLockFd_ = -1;
    if (!started) {
        const QString reason = QString::fromStdString(tool.error());
        callWindow([form = form_, report = reports_.CMSyncFailed, reason] {
            if (form) report(reason);
        });
        return;
    }
    const QString serial = serial_;
    callWindow([form = form_, &reports = reports_, serial, group = tool.group()] {
        if (!form) return;
        reports.NoteToolGroup(group);
        reports.CMSyncStart(serial);
    });

    using namespace std::chrono_literals;
    int lastPercent = -1;
    QString lastSaid;  // the tool's last line that was not its progress
    for (;;) {
        const bool ended = !tool.running();
        // After the end, what is left in the pipe comes at once.
        for (const std::string& line : tool.readLines(ended ? 0ms : 200ms)) {
            const std::optional<int> percent = parseToolProgress(line);
            if (!percent) lastSaid = QString::fromStdString(line);
            if (!percent || *percent == lastPercent || detached_) continue;
            lastPercent = *percent;
            QMetaObject::invokeMethod(
                form_,
                [form = form_, report = reports_.SyncProgress, p = *percent] {
                    if (form) report(p);
                },
                Qt::QueuedConnection);
        }
        if (ended) break;
        if (stopRequested_) {
            tool.stop(std::chrono::milliseconds(stopGraceMs_));
            break;
        }
    }
    // What the tool started and left behind is ended too: the earlier backup goes back only
    // once nothing of the tool can write any more.
    if (tool.groupAlive()) tool.stop(std::chrono::milliseconds(stopGraceMs_));
    const int status = tool.exitStatus();
    callWindow([form = form_, &reports = reports_, serial, status, lastSaid] {
        if (!form) return;
        reports.NoteToolSaid(lastSaid);
        reports.CMSynvFinish(serial, status);
    });
}

}  // namespace quill
