// A second start's hand-off to a running program's window, against receivers on a thread of
// their own as the running program's window would be.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

#include "link/HandOff.h"
#include "platform/WindowLink.h"

namespace quill {
namespace {

const QString kClass = "TFormMain";
const QString kCaption = "morwenquilletsms";

// A window on a thread of its own with an event loop, whose handler the test chooses.
class RunningWindow {
public:
    explicit RunningWindow(std::function<qint64(const WindowMessage&)> handler) {
        thread_.start();
        context_.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &context_,
            [&] {
                receiver_ = std::make_unique<WindowLinkReceiver>(kClass, kCaption, handler);
                listening_ = receiver_->listen();
            },
            Qt::BlockingQueuedConnection);
    }
    ~RunningWindow() {
        QMetaObject::invokeMethod(
            &context_, [&] { receiver_.reset(); }, Qt::BlockingQueuedConnection);
        // The link frees its closed connections from the thread's loop: let it run once more.
        QMetaObject::invokeMethod(
            &context_, [] { QCoreApplication::processEvents(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    bool listening_ = false;

private:
    QThread thread_;
    QObject context_;
    std::unique_ptr<WindowLinkReceiver> receiver_;
};

class HandOff : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        archive_ = dir_.filePath("saved.orbx");
        QFile file(archive_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("PK");
    }
    HandOffOutcome handOff(
        const QString& argument, const HandOffTimes& times = {},
        std::function<bool()> takeLock = [] { return false; }) {
        message_.clear();
        return HandOffToRunningInstance(argument, kClass, kCaption, takeLock, &message_, times);
    }
    // The copy-data texts the window got, each up to its zero byte.
    QStringList handedOver() {
        QMutexLocker lock(&mutex_);
        return texts_;
    }
    qint64 note(const WindowMessage& message) {
        if (message.message == 0x004A) {
            QMutexLocker lock(&mutex_);
            texts_ << QString::fromUtf8(message.data.left(message.data.indexOf('\0')));
            EXPECT_EQ(message.wParam, 0U);
            EXPECT_TRUE(message.data.endsWith('\0'));
        }
        return 0;
    }

    QTemporaryDir dir_;
    QString archive_;
    QString message_;
    QMutex mutex_;
    QStringList texts_;
};

TEST_F(HandOff, AnExistingFileGoesOverAsAnAbsolutePathBehindTheMarker) {
    RunningWindow window([this](const WindowMessage& m) { return note(m); });
    ASSERT_TRUE(window.listening_);
    EXPECT_EQ(handOff(archive_), HandOffOutcome::Delivered);
    // A relative path names the file from this start's folder, not from the running program's.
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir_.path());
    EXPECT_EQ(handOff("saved.orbx"), HandOffOutcome::Delivered);
    QDir::setCurrent(before);
    EXPECT_EQ(handedOver(), QStringList({"**&&^%^%%$$$" + archive_, "**&&^%^%%$$$" + archive_}));
}

TEST_F(HandOff, NoParameterAMissingFileOrAFolderSendNothing) {
    RunningWindow window([this](const WindowMessage& m) { return note(m); });
    EXPECT_EQ(handOff(""), HandOffOutcome::NothingToHand);
    EXPECT_TRUE(message_.isEmpty());
    EXPECT_EQ(handOff(dir_.filePath("gone.orbx")), HandOffOutcome::NothingToHand);
    EXPECT_EQ(message_, "No such file: " + dir_.filePath("gone.orbx"));
    EXPECT_EQ(handOff(dir_.path()), HandOffOutcome::NothingToHand);
    EXPECT_TRUE(handedOver().isEmpty());
}

TEST_F(HandOff, AWindowThatKeepsAnsweringIsWaitedForHoweverLongItsHandlerTakes) {
    // The handler shows a "prompt": a nested event loop, during which the window still answers.
    const HandOffTimes times{.findMs = 2000, .answerMs = 500, .probeEveryMs = 50};
    RunningWindow window([this](const WindowMessage& m) {
        if (m.message == 0x004A) {
            QEventLoop prompt;
            QTimer::singleShot(1500, &prompt, &QEventLoop::quit);
            prompt.exec();
        }
        return note(m);
    });
    EXPECT_EQ(handOff(archive_, times), HandOffOutcome::Delivered) << message_.toStdString();
    EXPECT_EQ(handedOver().size(), 1);
}

TEST_F(HandOff, AWindowThatStopsAnsweringIsTreatedAsGone) {
    const HandOffTimes times{.findMs = 2000, .answerMs = 200, .probeEveryMs = 50};
    std::atomic<bool> release{false};
    {
        RunningWindow window([&](const WindowMessage& m) {
            // Hung: no events are handled until the test lets it go.
            for (QDeadlineTimer deadline(10000);
                 m.message == 0x004A && !release && !deadline.hasExpired();)
                QThread::msleep(5);
            return qint64(0);
        });
        QDeadlineTimer bound(5000);
        EXPECT_EQ(handOff(archive_, times), HandOffOutcome::NoAnswer);
        EXPECT_FALSE(bound.hasExpired());
        EXPECT_EQ(message_, "The running program does not answer; " + archive_ + " was not opened");
        release = true;
    }
}

TEST_F(HandOff, WithoutAWindowTheStartWaitsForOneOrTakesTheLockWhenItIsFree) {
    const HandOffTimes times{.findMs = 300, .answerMs = 200, .probeEveryMs = 50};
    EXPECT_EQ(handOff(archive_, times), HandOffOutcome::NoAnswer);
    EXPECT_EQ(message_, "The running program has no window to open " + archive_ + " in");
    int asked = 0;
    EXPECT_EQ(handOff(archive_, times, [&] { return ++asked == 3; }), HandOffOutcome::LockFreed);
    EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace quill
