// The desktop program and its connector, both real programs, started headless: the program
// starts the connector, closes every connector when it closes (also when the session ends it),
// and a connector whose program was killed ends by itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

#include "platform/Paths.h"
#include "platform/WindowLink.h"
#include "tests/support/Files.h"
#include "tests/support/LinkHelpers.h"
#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

const std::string kSerial = "00008030-001A2B3C4D5E6F70";

class GuiConnector : public testing::Test {
protected:
    void SetUp() override {
        // Both programs side by side in a folder of their own, which is the work folder.
        test::copyPrograms(app(), {QUILLSMS_GUI, QUILLINK_PROGRAM});
        // The same runtime folder as this test, so that it sees the programs' windows.
        env_ = test::headlessEnvironment(dir_.path() / "home");
        test::writeText(dir_.path() / "devices.txt", "attach " + kSerial + " iPhone11,2\n");
        env_.insert("QUILLINK_DEVICE_SCRIPT", toQString(dir_.path() / "devices.txt"));
    }
    void TearDown() override {
        for (QProcess* p : {&gui_, &leftover_}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        for (const WindowHandle& w : connectors())
            sendDestroy(w, 1, 1, 1000);
    }
    fs::path app() const { return dir_.path() / "app"; }
    static QList<WindowHandle> connectors() {
        return findWindows(test::kConnectorClass, test::kConnectorClass);
    }
    void startGui() {
        gui_.setProcessEnvironment(env_);
        gui_.start(toQString(app() / "quillsms"), {});
        ASSERT_TRUE(gui_.waitForStarted(10000));
    }
    bool guiFinished() {
        return test::waitUntil([this] { return gui_.state() == QProcess::NotRunning; }, 10000);
    }

    test::TempDir dir_;
    QProcessEnvironment env_;
    QProcess gui_;
    QProcess leftover_;
};

TEST_F(GuiConnector, TheEndOfTheSessionClosesTheWindowInOrderWithEveryConnector) {
    // A connector left over from an earlier run, with no window to report to.
    QProcessEnvironment quiet = env_;
    quiet.remove("QUILLINK_DEVICE_SCRIPT");
    quiet.insert("USBMUXD_SOCKET_ADDRESS", "UNIX:" + toQString(dir_.path() / "no-usbmuxd"));
    leftover_.setProcessEnvironment(quiet);
    leftover_.start(toQString(app() / "quillink"), {});
    ASSERT_TRUE(leftover_.waitForStarted(5000));
    ASSERT_TRUE(test::waitUntil([] { return connectors().size() == 1; }));

    startGui();
    // The program starts its own connector, which sees the iPhone of the script (its serial
    // goes to standard output, which it shares with the program).
    ASSERT_TRUE(test::waitUntil([] { return connectors().size() == 2; }, 10000));
    ASSERT_TRUE(test::waitUntil(
        [this] {
            return gui_.readAllStandardOutput().contains(QByteArray::fromStdString(kSerial));
        },
        10000));
    std::vector<qint64> pids;
    for (const WindowHandle& w : connectors())
        pids.push_back(test::processOfWindow(w));

    ::kill(static_cast<pid_t>(gui_.processId()), SIGTERM);
    ASSERT_TRUE(guiFinished());
    EXPECT_EQ(gui_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(gui_.exitCode(), 0);
    // The close ran: the settings were written, and both connectors were closed.
    EXPECT_TRUE(fs::exists(dir_.path() / "home" / "config" / "Morwen Quillet SMS.ini"));
    EXPECT_TRUE(connectors().isEmpty());
    for (qint64 pid : pids)
        EXPECT_TRUE(test::waitUntil([pid] { return test::processEnded(pid); }));
    ASSERT_TRUE(test::waitUntil([this] { return leftover_.state() == QProcess::NotRunning; }));
    EXPECT_EQ(leftover_.exitCode(), 0);
}

TEST_F(GuiConnector, AConnectorWhoseProgramWasKilledEndsByItself) {
    startGui();
    ASSERT_TRUE(test::waitUntil([] { return connectors().size() == 1; }, 10000));
    const qint64 pid = test::processOfWindow(connectors().front());
    // The serial shows that the connector has found the program's window.
    ASSERT_TRUE(test::waitUntil(
        [this] {
            return gui_.readAllStandardOutput().contains(QByteArray::fromStdString(kSerial));
        },
        10000));
    gui_.kill();  // no close runs
    ASSERT_TRUE(guiFinished());
    EXPECT_TRUE(test::waitUntil([pid] { return test::processEnded(pid); }));
}

TEST_F(GuiConnector, AConnectorThatDiesIsStartedAgainAndItsDeathLogged) {
    startGui();
    ASSERT_TRUE(test::waitUntil([] { return connectors().size() == 1; }, 10000));
    const qint64 first = test::processOfWindow(connectors().front());
    ASSERT_GT(first, 0);
    ::kill(static_cast<pid_t>(first), SIGKILL);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const QList<WindowHandle> now = connectors();
            return now.size() == 1 && test::processOfWindow(now.front()) != first;
        },
        10000));
    EXPECT_NE(test::readFileIfPresent(app() / "apcesp.cnt")
                  .find("StartConnector:The device connector was killed or crashed"),
              std::string::npos);
    gui_.terminate();
    EXPECT_TRUE(guiFinished());
    EXPECT_TRUE(test::waitUntil([] { return connectors().isEmpty(); }, 5000));
}

}  // namespace
}  // namespace quill
