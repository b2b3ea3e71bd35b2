#include "platform/BackgroundWork.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>

namespace quill {

namespace {

// How often the percentage is looked at while the work runs.
constexpr int kPercentIntervalMs = 100;

}  // namespace

void runWhileWaiting(const std::function<void(const std::function<void(double)>& progress)>& work,
                     const std::function<void(int percent)>& onPercent) {
    std::atomic<int> percent{-1};
    std::exception_ptr error;
    const std::function<void(double)> progress = [&percent](double fraction) {
        const int whole = int(std::floor(std::clamp(fraction, 0.0, 1.0) * 100.0));
        percent.store(whole, std::memory_order_relaxed);
    };
    std::unique_ptr<QThread> thread(QThread::create([&] {
        try {
            work(progress);
        } catch (...) {
            error = std::current_exception();
        }
    }));

    RefuseUserInput refused;
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    int shown = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        const int now = percent.load(std::memory_order_relaxed);
        if (now != shown && now >= 0 && onPercent) {
            shown = now;
            onPercent(now);
        }
    });
    poll.start(kPercentIntervalMs);
    thread->start();
    // The loop also ends when the program is told to quit; the work is waited for all the same,
    // since it uses what this frame holds.
    if (!thread->isFinished()) loop.exec();
    thread->wait();
    poll.stop();
    const int last = percent.load(std::memory_order_relaxed);
    if (!error && last != shown && last >= 0 && onPercent) onPercent(last);
    if (error) std::rethrow_exception(error);
}

namespace {

// The modal window on top, if the program has windows at all.
QWindow* modalWindow() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance())
               ? QGuiApplication::modalWindow()
               : nullptr;
}

}  // namespace

RefuseUserInput::RefuseUserInput() : modalAtStart_(modalWindow()) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

RefuseUserInput::~RefuseUserInput() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool RefuseUserInput::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            // A modal prompt that came up meanwhile (a password the program needs now) takes
            // the user's answer, and the windowing system keeps the input away from the
            // others: the wait would otherwise never end, as it waits for the prompt too.
            if (QWindow* modal = modalWindow(); modal && modal != modalAtStart_) return false;
            return true;
        default:
            return false;
    }
}

}  // namespace quill
