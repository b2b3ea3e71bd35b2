// The window link's speed: the round trip of a synchronous WM_COPYDATA send (to a receiver on
// another thread and to the real connector process, whose window answers every message), beside
// a bare ping-pong over one open Unix socket; and the connector's start-up time to its first
// report, beside starting and ending /bin/true.
// Usage: bench_link [sends] [starts]
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "platform/WindowLink.h"

using Clock = std::chrono::steady_clock;
using namespace quill;

namespace {

const QByteArray kSerial = QByteArray("00008030-001A2B3C4D5E6F70") + '\0';

struct Figures {
    double median = 0;
    double p99 = 0;
};

Figures figures(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    return {micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
}

Figures timeEach(int count, const std::function<void()>& work) {
    std::vector<double> micros;
    micros.reserve(count);
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        work();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return figures(std::move(micros));
}

void print(const char* what, Figures f, const char* unit = "us") {
    std::printf("%-58s median %9.1f %s   p99 %9.1f %s\n", what, f.median, unit, f.p99, unit);
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    const int sends = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int starts = argc > 2 ? std::atoi(argv[2]) : 20;
    std::printf("%d sends of a %lld-byte serial report; %d connector starts\n\n", sends,
                static_cast<long long>(kSerial.size()), starts);

    // A receiver on a thread of its own.
    QThread thread;
    thread.start();
    QObject context;
    context.moveToThread(&thread);
    std::unique_ptr<WindowLinkReceiver> receiver;
    QMetaObject::invokeMethod(
        &context,
        [&] {
            receiver = std::make_unique<WindowLinkReceiver>(
                "BenchClass", "bench", [](const WindowMessage& m) { return qint64(m.data.size()); });
            receiver->listen();
        },
        Qt::BlockingQueuedConnection);
    const WindowHandle local = receiver->handle();
    print("WM_COPYDATA, receiver on another thread", timeEach(sends, [&] {
              if (sendCopyData(local, 0, 0, kSerial) != kSerial.size()) std::abort();
          }));

    // The real connector, with no device; its window answers every message.
    QProcess connector;
    connector.start(QStringLiteral(QUILLINK_PROGRAM), {});
    connector.waitForStarted();
    std::optional<WindowHandle> remote;
    waitUntil([&] { return (remote = findWindow("quilletsmsconnecter", "quilletsmsconnecter")).has_value(); },
              10000);
    if (!remote) return 1;
    print("WM_COPYDATA, the connector process", timeEach(sends, [&] {
              if (!sendCopyData(*remote, 0, 0, kSerial)) std::abort();
          }));
    sendDestroy(*remote, 1, 1);
    connector.waitForFinished();

    // The floor: request and answer of the same sizes over one socket kept open.
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    std::thread echo([fd = pair[1]] {
        char buffer[256];
        while (::read(fd, buffer, sizeof(buffer)) > 0) [[maybe_unused]] auto n = ::write(fd, buffer, 13);
    });
    const QByteArray request = encodeLinkRequest({WM_COPYDATA, 0, 0, 0, kSerial});
    print("bare ping-pong over one open socket (no framing, no lookup)", timeEach(sends, [&] {
              char reply[13];
              [[maybe_unused]] auto w = ::write(pair[0], request.constData(), request.size());
              [[maybe_unused]] auto r = ::read(pair[0], reply, sizeof(reply));
          }));
    ::close(pair[0]);
    echo.join();
    ::close(pair[1]);
    QMetaObject::invokeMethod(&context, [&] { receiver.reset(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();

    // Start-up: from starting the connector to its first report ("3") at this window.
    QTemporaryDir scriptDir;
    const QString script = scriptDir.filePath("devices.txt");
    {
        QFile file(script);
        file.open(QIODevice::WriteOnly);
        file.write("attach 00008030-001A2B3C4D5E6F70 iPhone11,2\n");
    }
    bool reported = false;
    WindowLinkReceiver mainWindow("TFormMain", "morwenquilletsms", [&](const WindowMessage&) {
        reported = true;
        return qint64{0};
    });
    mainWindow.listen();
    std::vector<double> startMs;
    for (int i = 0; i < starts; ++i) {
        reported = false;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUILLINK_DEVICE_SCRIPT", script);
        p.setProcessEnvironment(env);
        const auto t0 = Clock::now();
        p.start(QStringLiteral(QUILLINK_PROGRAM), {});
        if (!waitUntil([&] { return reported; }, 10000)) return 1;
        startMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        for (const WindowHandle& w : findWindows("quilletsmsconnecter", "quilletsmsconnecter"))
            sendDestroy(w, 1, 1);
        p.waitForFinished();
    }
    print("connector start to its first report", figures(startMs), "ms");
    std::vector<double> trueMs;
    for (int i = 0; i < starts; ++i) {
        QProcess p;
        const auto t0 = Clock::now();
        p.start(QStringLiteral("/bin/true"), {});
        p.waitForFinished();
        trueMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    print("start and end of /bin/true (process start floor)", figures(trueMs), "ms");
    return 0;
}
