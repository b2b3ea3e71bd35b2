#include "shell/SyncThread.h"

#include <chrono>

#include "link/BackupTool.h"
#include "platform/Paths.h"
#include "shell/FrmMain.h"

namespace quill {

TSyncThread::TSyncThread(TFormMain* form, QString toolPath, QString serial, QString backupRoot,
                         int stopGraceMs)
    : form_(form),
      toolPath_(std::move(toolPath)),
      serial_(std::move(serial)),
      backupRoot_(std::move(backupRoot)),
      stopGraceMs_(stopGraceMs) {
    setObjectName(QStringLiteral("TSyncThread"));
}

template <typename Call>
void TSyncThread::callWindow(Call call) {
    if (detached_ || !form_) return;
    QMetaObject::invokeMethod(form_, std::move(call), Qt::BlockingQueuedConnection);
}

void TSyncThread::run() {
    ToolProcess tool;
    if (!tool.start(toPath(toolPath_),
                    backupToolArguments(serial_.toStdString(), toPath(backupRoot_)))) {
        const QString reason = QString::fromStdString(tool.error());
        callWindow([form = form_, reason] {
            if (form) form->CMSyncFailed(reason);
        });
        return;
    }
    const QString serial = serial_;
    callWindow([form = form_, serial] {
        if (form) form->CMSyncStart(serial);
    });

    using namespace std::chrono_literals;
    int lastPercent = -1;
    for (;;) {
        const bool ended = !tool.running();
        // After the end, what is left in the pipe comes at once.
        for (const std::string& line : tool.readLines(ended ? 0ms : 200ms)) {
            const std::optional<int> percent = parseToolProgress(line);
            if (!percent || *percent == lastPercent || detached_) continue;
            lastPercent = *percent;
            QMetaObject::invokeMethod(
                form_,
                [form = form_, p = *percent] {
                    if (form) form->SyncProgress(p);
                },
                Qt::QueuedConnection);
        }
        if (ended) break;
        if (stopRequested_) {
            tool.stop(std::chrono::milliseconds(stopGraceMs_));
            break;
        }
    }
    const int status = tool.exitStatus();
    callWindow([form = form_, serial, status] {
        if (form) form->CMSynvFinish(serial, status);
    });
}

}  // namespace quill
