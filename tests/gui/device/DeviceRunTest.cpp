// The device run on its own, with no main window: what it is given (the status line, the busy
// state, the log and its hooks) is all it reaches.
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <string>
#include <vector>

#include "common/BusyState.h"
#include "device/DeviceRun.h"
#include "platform/LinkFrame.h"
#include "tests/support/TempDir.h"
#include "widgets/SkinPanel.h"
#include "widgets/StatusLine.h"

namespace quill {
namespace {

class DeviceRunAlone : public testing::Test {
protected:
    DeviceRunAlone() {
        DeviceRun::Hooks hooks;
        hooks.changeDeviceRow = [this](const QString& text, const QString&) {
            calls.push_back("row " + text.toStdString());
        };
        hooks.openDeviceRow = [this] { calls.push_back("open"); };
        hooks.hideDeviceViews = [this] { calls.push_back("hide"); };
        hooks.unlockBackup = [this](const QString&, KeyBag&) {
            calls.push_back("unlock");
            return false;
        };
        hooks.closeBackupPrompt = [this] { calls.push_back("close prompt"); };
        hooks.openHandedOffFile = [this](const QString& path) {
            calls.push_back("hand-off " + path.toStdString());
        };
        DeviceRun::Options options;
        // A tool that writes nothing and ends at once: no test reaches a device.
        options.backupTool = QStandardPaths::findExecutable(QStringLiteral("true"));
        run = std::make_unique<DeviceRun>(
            status, busy, [this](const std::string& entry) { logged.push_back(entry); }, dir.path(),
            nullptr, options, std::move(hooks));
    }

    void report(const QByteArray& bytes) {
        WindowMessage message;
        message.message = WM_COPYDATA;
        message.data = bytes;
        run->WMCopyData(message);
    }

    test::TempDir dir;
    TSkinPanel notifier;
    StatusLine status{&notifier, [](const std::string&) {}};
    BusyState busy;
    std::vector<std::string> calls;
    std::vector<std::string> logged;
    std::unique_ptr<DeviceRun> run;
};

TEST_F(DeviceRunAlone, ReportsReachTheWindowOnlyThroughItsHooksAndTheBusyState) {
    report(QByteArray("3\0\0", 3));
    EXPECT_TRUE(run->DevicePresent());
    EXPECT_TRUE(busy.Holds(BusyState::Holder::ReadOut));
    EXPECT_TRUE(calls.empty());

    report(QByteArray("2\0\0", 3));
    EXPECT_FALSE(run->DevicePresent());
    EXPECT_EQ(status.NotifierText(), "iPhone Connection Lost");
    EXPECT_EQ(calls, (std::vector<std::string>{"hide", "row No iPhone Detected"}));

    calls.clear();
    report("**&&^%^%%$$$/home/user/Saved/a.orbx" + QByteArray(1, '\0'));
    EXPECT_EQ(calls, (std::vector<std::string>{"hand-off /home/user/Saved/a.orbx"}));
    EXPECT_TRUE(logged.empty());

    // Once closed, nothing starts any more.
    run->Close();
    calls.clear();
    report(QByteArray("3\0\0", 3));
    EXPECT_FALSE(run->DevicePresent());
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace quill
