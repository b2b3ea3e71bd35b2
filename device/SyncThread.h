#pragma once

#include <QPointer>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>

namespace quill {

// What the worker of a backup run reports, each run on the thread of the object that receives
// the reports (the window), and only while that object lives.
struct SyncReports {
    // The tool could not be started.
    std::function<void(const QString& reason)> CMSyncFailed;
    // The tool started: its process group, then the start itself.
    std::function<void(long group)> NoteToolGroup;
    std::function<void(const QString& serial)> CMSyncStart;
    std::function<void(int percent)> SyncProgress;
    // The tool ended: its last words, then the end itself.
    std::function<void(const QString& line)> NoteToolSaid;
    std::function<void(const QString& serial, int toolStatus)> CMSynvFinish;
};

// The worker of one backup run: starts the device backup tool without a window, reports its
// start and its end with calls that wait until the receiver has handled them (the tool
// started: CMSyncStart; it ended: CMSynvFinish; it could not be started: CMSyncFailed), and
// passes the tool's progress on. It touches no state of the receiver.
class TSyncThread : public QThread {
    Q_OBJECT
public:
    // toolLockFd is the descriptor the tool inherits (the tool part of the run lock); the
    // worker closes it once the tool is started.
    TSyncThread(QObject* receiver, SyncReports reports, QString toolPath, QString serial,
                QString backupRoot, int stopGraceMs, int toolLockFd = -1);
    ~TSyncThread() override;

    // Ends the tool: asked to end, then killed after the grace period. Any thread.
    void requestStop() { stopRequested_ = true; }
    // The receiver no longer waits for this worker: it calls nothing more.
    void detach() { detached_ = true; }

protected:
    void run() override;

private:
    // Runs `call` on the receiver's thread and waits until it has returned.
    template <typename Call>
    void callWindow(Call call);

    QPointer<QObject> form_;
    const SyncReports reports_;
    const QString toolPath_;
    const QString serial_;
    const QString backupRoot_;
    const int stopGraceMs_;
    int toolLockFd_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> detached_{false};
};

}  // namespace quill
