#pragma once

#include <signal.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <functional>

#include "platform/WindowLink.h"

namespace quill::test {

// Waits, handling events, until the condition holds or the deadline passes.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The process id in a window's socket name (class.caption.pid.n).
inline qint64 processOfWindow(const WindowHandle& window) {
    const QStringList parts = window.address.section(u'/', -1).split(u'.');
    return parts.size() >= 2 ? parts[parts.size() - 2].toLongLong() : -1;
}

// Whether a process has ended (also when it waits, as a zombie, for a parent to reap it).
inline bool processEnded(qint64 pid) {
    if (pid <= 0) return true;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.size() > close + 2 && line[close + 2] == 'Z';
}

inline const QString kConnectorClass = QStringLiteral("quilletsmsconnecter");

}  // namespace quill::test
