#pragma once

#include <QPointer>
#include <QString>
#include <QThread>
#include <atomic>

namespace quill {

class TFormMain;

// The worker of one backup run: starts the device backup tool without a window, reports its
// start and its end to the main window with calls that wait until the window has handled them
// (the tool started: CMSyncStart; it ended: CMSynvFinish; it could not be started:
// CMSyncFailed), and passes the tool's progress on. It touches no state of the window.
class TSyncThread : public QThread {
    Q_OBJECT
public:
    // toolLockFd is the descriptor the tool inherits (the tool part of the run lock); the
    // worker closes it once the tool is started.
    TSyncThread(TFormMain* form, QString toolPath, QString serial, QString backupRoot,
                int stopGraceMs, int toolLockFd = -1);
    ~TSyncThread() override;

    // Ends the tool: asked to end, then killed after the grace period. Any thread.
    void requestStop() { stopRequested_ = true; }
    // The window no longer waits for this worker: it calls nothing more.
    void detach() { detached_ = true; }

protected:
    void run() override;

private:
    // Runs `call` on the window's thread and waits until it has returned.
    template <typename Call>
    void callWindow(Call call);

    QPointer<TFormMain> form_;
    const QString toolPath_;
    const QString serial_;
    const QString backupRoot_;
    const int stopGraceMs_;
    int toolLockFd_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> detached_{false};
};

}  // namespace quill
