// quillink, the real program, started beside a main window that this test plays: what it
// reports for the devices of a script or of a stand-in device service, and how it ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/Paths.h"
#include "platform/WindowLink.h"
#include "tests/support/Files.h"
#include "tests/support/LinkHelpers.h"
#include "tests/support/StandInUsbmuxd.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

const std::string kOld = "0123456789abcdef0123456789abcdef01234567";  // 40
const std::string kNew = "00008030-001A2B3C4D5E6F70";                 // 25
const std::string kEnd = "ffffffffffffffffffffffffffffffffffffffff";  // the script's last

// The main window as the connector sees it: a receiver of class "TFormMain" and caption
// "morwenquilletsms" that keeps what it is sent.
struct FakeMainWindow {
    std::vector<WindowMessage> received;
    WindowLinkReceiver receiver{"TFormMain", "morwenquilletsms", [this](const WindowMessage& m) {
                                    received.push_back(m);
                                    return qint64{1};
                                }};
    FakeMainWindow() { EXPECT_TRUE(receiver.listen()); }

    // The payloads as texts; the one-character reports must carry a byte count of 3 and a
    // serial its length and a zero byte.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const WindowMessage& m : received) {
            EXPECT_EQ(m.message, WM_COPYDATA);
            EXPECT_EQ(m.dwData, 0u);
            const std::string text(m.data.constData(), qstrnlen(m.data.constData(), m.data.size()));
            EXPECT_EQ(m.data.size(), text.size() == 1 ? 3 : qsizetype(text.size()) + 1) << text;
            out.push_back(text);
        }
        return out;
    }
    bool got(const std::string& text) const {
        const auto all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
};

class Connector : public testing::Test {
protected:
    void SetUp() override {
        // A copy of its own, so that its error log lands in this test's folder.
        fs::create_directories(dir_.path() / "app");
        fs::copy_file(QUILLINK_PROGRAM, program());
        fs::permissions(program(), fs::perms::owner_all);
    }
    void TearDown() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    fs::path program() const { return dir_.path() / "app" / "quillink"; }

    // Starts the connector with a device script (or, without one, on real devices).
    void start(const std::string& script, QProcessEnvironment env = systemEnvironment()) {
        if (!script.empty()) {
            test::writeText(dir_.path() / "devices.txt", script);
            env.insert("QUILLINK_DEVICE_SCRIPT", toQString(dir_.path() / "devices.txt"));
        }
        process_.setProcessEnvironment(env);
        process_.start(toQString(program()), {});
        ASSERT_TRUE(process_.waitForStarted(5000));
        ASSERT_TRUE(test::waitUntil([this] { return connectorWindow().has_value(); }))
            << process_.readAllStandardError().toStdString();
    }
    static QProcessEnvironment systemEnvironment() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("QUILLINK_DEVICE_SCRIPT");
        return env;
    }
    std::optional<WindowHandle> connectorWindow() const {
        const QList<WindowHandle> all = findWindows(test::kConnectorClass, test::kConnectorClass);
        for (const WindowHandle& w : all)
            if (test::processOfWindow(w) == process_.processId()) return w;
        return std::nullopt;
    }
    bool finished() {
        return test::waitUntil([this] { return process_.state() == QProcess::NotRunning; });
    }
    std::string out() { return stdout_ += process_.readAllStandardOutput().toStdString(); }
    std::string err() { return stderr_ += process_.readAllStandardError().toStdString(); }

    test::TempDir dir_;
    QProcess process_;
    std::string stdout_;
    std::string stderr_;
};

TEST_F(Connector, ReportsAttachedIPhonesWithTheirSerialAndEveryDetachWithItsSerial) {
    FakeMainWindow window;
    start("attach " + kOld +
          " iPhone1,1\n"
          "delay 200\n"  // plugged in for a moment
          "detach " +
          kOld +
          "\n"
          "attach " +
          kOld +
          "a iPod1,1\n"  // 41 characters, and no iPhone anyway
          "attach 1111111111111111111111111111111111111111 iPod1,1\n"
          "detach 1111111111111111111111111111111111111111\n"
          "attach 2222222222222222222222222222222222222222 XiPhone10,6 key=HardwareModel\n"
          "attach 3333333333333333333333333333333333333333 iphone1,1\n"  // not "iPhone"
          "attach " +
          kOld.substr(1) +
          " iPhone1,1\n"  // 39 characters
          "attach " +
          kNew +
          " iPhone11,2\n"
          "attach 4444444444444444444444444444444444444444 iPhone1,1 unpaired\n"
          "attach 5555555555555555555555555555555555555555 iPhone1,1 noinfo\n"
          "attach " +
          kEnd + " iPhone1,1\n");
    ASSERT_TRUE(test::waitUntil([&] { return window.got(kEnd); }))
        << err() << testing::PrintToString(window.texts());
    // A detach names its device after the "2", whatever the device.
    const std::vector<std::string> expected{"3",  kOld,
                                            "2",  kOld,
                                            "2",  "1111111111111111111111111111111111111111",
                                            "3",  "2222222222222222222222222222222222222222",
                                            "3",  "3",
                                            kNew, "3",
                                            kEnd};
    EXPECT_EQ(window.texts(), expected);
    for (const WindowMessage& m : window.received)
        EXPECT_EQ(qint64(m.wParam), process_.processId());  // the connector's own number
    // Each reported serial, and only those, as a line on standard output.
    ASSERT_TRUE(test::waitUntil([&] { return out().find(kEnd) != std::string::npos; }));
    EXPECT_EQ(out(),
              kOld + "\n2222222222222222222222222222222222222222\n" + kNew + "\n" + kEnd + "\n");
}

TEST_F(Connector, APhoneWaitingForTrustIsAskedAgainUntilTheUserAnswers) {
    FakeMainWindow window;
    const std::string trusted(40, 'a'), refused(40, 'b'), never(40, 'c'), pulled(40, 'd');
    start(
        "pairing-wait 50 400\n"
        "attach " +
        trusted +
        " iPhone9,1 pending=2\n"
        "attach " +
        refused +
        " iPhone9,1 pending=1 refuse\n"
        "attach " +
        never +
        " iPhone9,1 pending=1000\n"
        "attach " +
        pulled +
        " iPhone9,1 pending=3\n"
        "detach " +
        pulled +
        "\n"
        "delay 900\n"
        "attach " +
        kEnd + " iPhone1,1\n");
    ASSERT_TRUE(test::waitUntil([&] { return window.got(kEnd); })) << err();
    // The trusted phone is reported once trusted; the refused one, the one never answered
    // within the wait and the one pulled while waiting are not.
    const std::vector<std::string> texts = window.texts();
    std::vector<std::string> reports(texts.begin(), texts.end());
    std::erase(reports, "2");
    std::erase(reports, pulled);
    EXPECT_EQ(reports, (std::vector<std::string>{"3", trusted, "3", kEnd}));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "2"), 1);
}

TEST_F(Connector, EndsOnDestroyOrCloseAndIgnoresOtherMessages) {
    for (const quint32 message : {WM_DESTROY, WM_CLOSE}) {
        FakeMainWindow window;
        start("");
        const WindowHandle connector = *connectorWindow();
        EXPECT_EQ(sendCopyData(connector, 0, 0, "anything"), 0);
        EXPECT_EQ(process_.state(), QProcess::Running);
        WindowMessage end;
        end.message = message;
        end.wParam = end.lParam = 1;
        EXPECT_EQ(sendMessage(connector, end), 0);
        // Gone from the link by the time the send returns, and then ended with code 0.
        EXPECT_FALSE(connectorWindow().has_value());
        ASSERT_TRUE(finished());
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process_.exitCode(), 0) << message;
    }
}

TEST_F(Connector, EndsByItselfWhenTheMainWindowGoesOrTheSessionEnds) {
    auto window = std::make_unique<FakeMainWindow>();
    // Its first report shows that it has found the window.
    start("attach " + kNew + " iPhone1,1\n");
    ASSERT_TRUE(test::waitUntil([&] { return window->got(kNew); }));
    window.reset();  // the program that owned it crashed
    ASSERT_TRUE(finished());
    EXPECT_EQ(process_.exitCode(), 0);

    window = std::make_unique<FakeMainWindow>();
    start("");
    const QString socket = connectorWindow()->address;
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    ASSERT_TRUE(finished());
    EXPECT_EQ(process_.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(socket));  // leaves no socket behind
}

TEST_F(Connector, StartedWithoutAMainWindowItStaysAliveAndReportsNothing) {
    // The first serial on standard output shows that the connector has looked for the window.
    start("attach " + kNew + " iPhone1,1\ndelay 300\nattach " + kOld + " iPhone1,1\n");
    ASSERT_TRUE(test::waitUntil([&] { return out().find(kNew) != std::string::npos; }));
    FakeMainWindow late;  // appears after the connector looked
    ASSERT_TRUE(test::waitUntil([&] { return out().find(kOld) != std::string::npos; }));
    EXPECT_TRUE(late.received.empty());
    EXPECT_EQ(process_.state(), QProcess::Running);
}

TEST_F(Connector, WithoutTheDeviceServiceItSaysSoOnceAndRunsOn) {
    FakeMainWindow window;
    QProcessEnvironment env = systemEnvironment();
    env.insert("USBMUXD_SOCKET_ADDRESS", "UNIX:" + toQString(dir_.path() / "no-usbmuxd"));
    start("", env);
    ASSERT_TRUE(
        test::waitUntil([&] { return err().find("no device service") != std::string::npos; }));
    const fs::path log = dir_.path() / "app" / "apcesp.cnt";
    EXPECT_TRUE(test::waitUntil([&] {
        return test::readFileIfPresent(log).find("quillink:no device service") != std::string::npos;
    })) << test::readFileIfPresent(log);
    EXPECT_EQ(process_.state(), QProcess::Running);
    EXPECT_TRUE(window.received.empty());
    sendDestroy(*connectorWindow(), 1, 1);
    ASSERT_TRUE(finished());
    EXPECT_EQ(err().find("no device service"), err().rfind("no device service"));
}

// The libimobiledevice backend against a stand-in device service: it subscribes to the
// service's events, tries to connect to an attached device (which fails: there is no phone),
// reports nothing for it, and reports its detach.
TEST_F(Connector, TheDeviceLibraryFollowsTheDeviceServicesEvents) {
    test::StandInUsbmuxd usbmuxd((dir_.path() / "usbmuxd").string());
    ASSERT_TRUE(usbmuxd.listening());
    FakeMainWindow window;
    QProcessEnvironment env = systemEnvironment();
    env.insert("USBMUXD_SOCKET_ADDRESS", "UNIX:" + toQString(dir_.path() / "usbmuxd"));
    start("", env);
    ASSERT_TRUE(test::waitUntil([&] { return usbmuxd.hasSubscriber(); }, 10000));
    usbmuxd.attach(kNew);
    ASSERT_TRUE(test::waitUntil([&] { return !usbmuxd.connectRequests().empty(); }, 10000));
    EXPECT_EQ(usbmuxd.connectRequests().front(), kNew);
    usbmuxd.detach(kNew);
    ASSERT_TRUE(test::waitUntil([&] { return window.received.size() >= 2; }, 10000));
    EXPECT_EQ(window.texts(), (std::vector<std::string>{"2", kNew}));
    EXPECT_EQ(err().find("no device service"), std::string::npos) << err();
}

}  // namespace
}  // namespace quill
