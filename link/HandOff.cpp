#include "link/HandOff.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <chrono>
#include <climits>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "link/CopyDataReport.h"
#include "platform/WindowLink.h"

namespace quill {

namespace {

// The message a window handles by doing nothing: whether it answers tells whether it is alive.
constexpr quint32 WM_NULL = 0x0000;

}  // namespace

HandOffOutcome HandOffToRunningInstance(const QString& argument, const QString& className,
                                        const QString& caption,
                                        const std::function<bool()>& takeLock, QString* message,
                                        const HandOffTimes& times) {
    const auto say = [message](const QString& text) {
        if (message) *message = text;
    };
    if (argument.isEmpty()) return HandOffOutcome::NothingToHand;
    const QFileInfo file(argument);
    if (!file.isFile()) {
        say(QStringLiteral("No such file: ") + argument);
        return HandOffOutcome::NothingToHand;
    }
    // The running program has a working folder of its own: a relative path would name
    // another file there.
    QByteArray payload(kHandOffMarker.data(), static_cast<qsizetype>(kHandOffMarker.size()));
    payload += QFile::encodeName(file.absoluteFilePath());
    payload += '\0';

    std::optional<WindowHandle> window;
    for (QDeadlineTimer deadline(times.findMs);;) {
        window = findWindow(className, caption);
        if (window) break;
        if (takeLock && takeLock()) return HandOffOutcome::LockFreed;
        if (deadline.hasExpired()) {
            say(QStringLiteral("The running program has no window to open ") +
                file.absoluteFilePath() + QStringLiteral(" in"));
            return HandOffOutcome::NoAnswer;
        }
        QThread::msleep(50);
    }

    // The hand-off waits as long as the window keeps answering: the user may be typing the
    // archive's password there.
    auto sending = std::make_shared<std::promise<std::optional<qint64>>>();
    std::future<std::optional<qint64>> answer = sending->get_future();
    std::thread sender([sending, target = *window, payload] {
        sending->set_value(sendCopyData(target, 0, 0, payload, INT_MAX));
    });
    while (answer.wait_for(std::chrono::milliseconds(times.probeEveryMs)) !=
           std::future_status::ready) {
        WindowMessage probe;
        probe.message = WM_NULL;
        if (!sendMessage(*window, probe, times.answerMs) &&
            answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            sender.detach();
            say(QStringLiteral("The running program does not answer; ") + file.absoluteFilePath() +
                QStringLiteral(" was not opened"));
            return HandOffOutcome::NoAnswer;
        }
    }
    sender.join();
    if (answer.get()) return HandOffOutcome::Delivered;
    say(QStringLiteral("The running program ended before it opened ") + file.absoluteFilePath());
    return HandOffOutcome::NoAnswer;
}

}  // namespace quill
