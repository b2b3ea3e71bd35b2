#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <cstring>
#include <functional>

#include "platform/LinkFrame.h"
#include "platform/WindowLink.h"

namespace quill {
namespace {

WindowMessage copyData(const QByteArray& bytes, quint64 wParam = 7) {
    WindowMessage message;
    message.message = WM_COPYDATA;
    message.wParam = wParam;
    message.dwData = 0;
    message.data = bytes;
    return message;
}

QByteArray withLength(quint32 length, const QByteArray& body) {
    QByteArray out(4, '\0');
    out[0] = static_cast<char>(length & 0xff);
    out[1] = static_cast<char>((length >> 8) & 0xff);
    out[2] = static_cast<char>((length >> 16) & 0xff);
    out[3] = static_cast<char>((length >> 24) & 0xff);
    return out + body;
}

TEST(LinkFrame, RequestsAndRepliesSurviveEverySplitOfTheirBytes) {
    WindowMessage message = copyData(QByteArray("3\0\0", 3));
    message.lParam = 0xfedcba9876543210ULL;
    const QByteArray request = encodeLinkRequest(message);
    const QByteArray reply = encodeLinkReply(-42);
    const QByteArray stream = request + reply;

    // Every prefix short of the whole frame waits for more; the whole frame decodes alone and
    // leaves the next one in place.
    for (qsizetype cut = 0; cut < request.size(); ++cut) {
        EXPECT_EQ(decodeLinkFrame(QByteArrayView(stream).first(cut)).status,
                  LinkDecodeResult::NeedMore)
            << cut;
    }
    const LinkDecodeResult first = decodeLinkFrame(stream);
    ASSERT_EQ(first.status, LinkDecodeResult::Complete);
    EXPECT_EQ(first.consumed, request.size());
    EXPECT_EQ(first.frame.kind, LinkFrameKind::Request);
    EXPECT_EQ(first.frame.message, message);

    const LinkDecodeResult second = decodeLinkFrame(QByteArrayView(stream).sliced(first.consumed));
    ASSERT_EQ(second.status, LinkDecodeResult::Complete);
    EXPECT_EQ(second.frame.kind, LinkFrameKind::Reply);
    EXPECT_EQ(second.frame.result, -42);

    // The largest payload passes; one byte more cannot be encoded at all.
    const QByteArray largest = encodeLinkRequest(copyData(QByteArray(kLinkMaxPayload, 'x')));
    EXPECT_EQ(decodeLinkFrame(largest).status, LinkDecodeResult::Complete);
    EXPECT_TRUE(encodeLinkRequest(copyData(QByteArray(kLinkMaxPayload + 1, 'x'))).isEmpty());
}

TEST(LinkFrame, MalformedFramesAreRefusedAsSoonAsTheyShow) {
    const QByteArray validRequest = encodeLinkRequest(copyData("2"));
    QByteArray countTooLarge = validRequest;
    countTooLarge[kLinkFrameHeaderSize + 29] = 2;  // byte count says 2, the body holds 1
    QByteArray replyTooLong = withLength(kLinkReplySize + 1, QByteArray(1, 2) + QByteArray(9, 0));

    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty body", withLength(0, {})},
        {"oversized length, body not yet sent", withLength(kLinkMaxBody + 1, {})},
        {"length of four gigabytes", QByteArray(4, '\xff')},
        {"unknown kind", withLength(10, QByteArray(10, 9))},
        {"request shorter than its fixed part", withLength(5, QByteArray(1, 1) + "abcd")},
        {"byte count beyond the body", countTooLarge},
        {"reply of the wrong size", replyTooLong},
        {"text instead of a frame", QByteArray("GET / HTTP/1.1\r\n\r\n")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeLinkFrame(c.bytes).status, LinkDecodeResult::Malformed) << c.what;
    }
}

// Runs `body` on a thread of its own with an event loop, for receivers that must answer while
// the test's thread is blocked in a send.
class EventThread {
public:
    EventThread() {
        thread_.start();
        context_.moveToThread(&thread_);
    }
    ~EventThread() {
        thread_.quit();
        thread_.wait();
    }
    void run(const std::function<void()>& body) {
        QMetaObject::invokeMethod(&context_, body, Qt::BlockingQueuedConnection);
    }

private:
    QThread thread_;
    QObject context_;
};

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 3000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

TEST(WindowLink, ASendReturnsOnlyAfterTheReceiverInAnotherThreadHandledIt) {
    EventThread other;
    std::atomic<int> handled{0};
    WindowMessage seen;
    std::unique_ptr<WindowLinkReceiver> receiver;
    other.run([&] {
        receiver = std::make_unique<WindowLinkReceiver>(
            "LoopClass", "loop caption", [&](const WindowMessage& message) -> qint64 {
                seen = message;
                ++handled;
                return message.message == WM_DESTROY ? 0 : 77;
            });
        ASSERT_TRUE(receiver->listen()) << receiver->errorString().toStdString();
    });

    // Found by class and caption together, owner-only on disk.
    const auto window = findWindow("LoopClass", "loop caption");
    ASSERT_TRUE(window.has_value());
    EXPECT_FALSE(findWindow("LoopClass", "other caption").has_value());
    EXPECT_FALSE(findWindow("Loop", "Class.loop caption").has_value());
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(window->address).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);
    ASSERT_EQ(::lstat(QFile::encodeName(windowLinkFolder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    EXPECT_EQ(sendCopyData(*window, 5, 0, QByteArray("3\0\0", 3)), 77);
    EXPECT_EQ(handled.load(), 1);  // already handled when the send returned
    EXPECT_EQ(seen, copyData(QByteArray("3\0\0", 3), 5));
    EXPECT_EQ(sendDestroy(*window, 1, 1), 0);
    EXPECT_EQ(seen.message, WM_DESTROY);
    EXPECT_EQ(seen.lParam, 1u);

    // Payloads too large to frame are not sent.
    EXPECT_EQ(sendCopyData(*window, 0, 0, QByteArray(kLinkMaxPayload + 1, 'x')), std::nullopt);
    EXPECT_EQ(handled.load(), 2);

    // A window that stopped listening is no longer found, and sends to it fail at once.
    other.run([&] { receiver->stopListening(); });
    EXPECT_FALSE(findWindow("LoopClass", "loop caption").has_value());
    EXPECT_EQ(sendCopyData(*window, 0, 0, "2"), std::nullopt);
    other.run([&] { receiver.reset(); });
}

TEST(WindowLink, GarbageHalfFramesAndSilentReceiversChangeNothingAndBlockNothing) {
    EventThread other;
    std::atomic<int> handled{0};
    std::unique_ptr<WindowLinkReceiver> receiver;
    other.run([&] {
        receiver = std::make_unique<WindowLinkReceiver>("Guarded", "g", [&](const WindowMessage&) {
            ++handled;
            return qint64{1};
        });
        ASSERT_TRUE(receiver->listen());
    });
    const WindowHandle window = receiver->handle();

    auto rawConnect = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(window.address);
        std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        return fd;
    };
    // Garbage gets the connection closed without an answer and without a handler call.
    const int garbage = rawConnect();
    const char junk[] = "\x10\x00\x00\x00\x07junkjunkjunkjunk";
    ASSERT_EQ(::send(garbage, junk, sizeof(junk) - 1, MSG_NOSIGNAL), qsizetype(sizeof(junk) - 1));
    char byte = 0;
    EXPECT_EQ(::recv(garbage, &byte, 1, 0), 0);
    ::close(garbage);

    // A peer that starts a frame and stops, and another that only keeps its connection open,
    // do not hold up a real send.
    const int half = rawConnect();
    const QByteArray frame = encodeLinkRequest(copyData("3"));
    ASSERT_EQ(::send(half, frame.constData(), 7, MSG_NOSIGNAL), 7);
    const int idle = rawConnect();
    EXPECT_EQ(sendCopyData(window, 0, 0, "2"), 1);
    EXPECT_EQ(handled.load(), 1);
    ::close(half);
    ::close(idle);

    // A receiver whose thread is stuck is given up after the timeout instead of hanging.
    std::atomic<bool> release{false};
    QMetaObject::invokeMethod(receiver.get(), [&] {
        while (!release)
            QThread::msleep(1);
    });
    QDeadlineTimer bound(5000);
    EXPECT_EQ(sendCopyData(window, 0, 0, "3", 200), std::nullopt);
    EXPECT_FALSE(bound.hasExpired());
    release = true;
    other.run([&] { receiver.reset(); });
}

TEST(WindowLink, SendsToOwnThreadAndCrossedSendsDoNotDeadlock) {
    // The close loop's case: a thread sends to a receiver that lives on the same thread.
    int ownCalls = 0;
    WindowLinkReceiver own("Self", "self", [&](const WindowMessage& m) {
        ++ownCalls;
        return static_cast<qint64>(m.wParam);
    });
    ASSERT_TRUE(own.listen());
    EXPECT_EQ(sendDestroy(own.handle(), 9, 1), 9);
    EXPECT_EQ(ownCalls, 1);

    // Crossed sends: the other thread's handler sends back to this thread's receiver while
    // this thread waits for the other's answer.
    EventThread other;
    std::unique_ptr<WindowLinkReceiver> echo;
    const WindowHandle ownHandle = own.handle();
    other.run([&] {
        echo =
            std::make_unique<WindowLinkReceiver>("Echo", "echo", [ownHandle](const WindowMessage&) {
                return sendCopyData(ownHandle, 0, 0, "2").value_or(-1) + 100;
            });
        ASSERT_TRUE(echo->listen());
    });
    EXPECT_EQ(sendCopyData(echo->handle(), 0, 0, "3", 3000), 100);
    EXPECT_EQ(ownCalls, 2);
    other.run([&] { echo.reset(); });
}

TEST(WindowLink, SocketsLeftByEndedProgramsAreRemovedAndSeveralWindowsAreFound) {
    // A socket whose program died: it exists on disk but nobody listens.
    const QString folder = windowLinkFolder();
    ASSERT_FALSE(folder.isEmpty());
    const QString stale = folder + "/Several.several.999999.0";
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(stale);
        std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);
    }
    ASSERT_TRUE(QFileInfo::exists(stale));

    WindowLinkReceiver first("Several", "several", nullptr);
    auto second = std::make_unique<WindowLinkReceiver>("Several", "several", nullptr);
    ASSERT_TRUE(first.listen());
    ASSERT_TRUE(second->listen());
    const QList<WindowHandle> all = findWindows("Several", "several");
    EXPECT_EQ(all.size(), 2);
    EXPECT_TRUE(all.contains(first.handle()));
    EXPECT_TRUE(all.contains(second->handle()));
    EXPECT_FALSE(QFileInfo::exists(stale));

    // A watch notices when a window goes.
    bool gone = false;
    WindowWatch watch(second->handle(), [&] { gone = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(gone);
    second.reset();
    EXPECT_TRUE(waitFor([&] { return gone; }));
    EXPECT_EQ(findWindows("Several", "several"), QList<WindowHandle>{first.handle()});
}

TEST(WindowLink, ALongRuntimeFolderStillReachesTheConnectorOrSaysWhyNot) {
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const QString base = QString::fromLocal8Bit(saved);
    struct Case {
        int length;  // of the runtime folder's path
        bool fits;
    } cases[] = {{60, true}, {72, true}, {100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        QString runtime = base + "/r";
        while (runtime.size() < c.length)
            runtime += 'x';
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        WindowLinkReceiver connector("quilletsmsconnecter", "quilletsmsconnecter", nullptr);
        EXPECT_EQ(connector.listen(), c.fits) << connector.errorString().toStdString();
        if (c.fits) {
            EXPECT_EQ(findWindow("quilletsmsconnecter", "quilletsmsconnecter"),
                      std::optional<WindowHandle>(connector.handle()));
        } else {
            EXPECT_TRUE(connector.errorString().contains("too long"));
            EXPECT_TRUE(connector.errorString().contains(runtime));
        }
    }
    qputenv("XDG_RUNTIME_DIR", saved);
}

}  // namespace
}  // namespace quill
