// The main window on the window link: the connector's reports and a hand-off, sent to it as
// the connector and a second start send them, and a real connector started and closed by it.
#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>

#include "export/ArchiveShelf.h"
#include "export/CopyFlow.h"
#include "export/CopyOptionsPanel.h"
#include "export/TreeViewByPanel.h"
#include "platform/Paths.h"
#include "platform/WindowLink.h"
#include "shell/FrmMain.h"
#include "tests/support/Files.h"
#include "tests/support/LinkHelpers.h"
#include "tests/support/WindowTest.h"
#include "widgets/Button1.h"
#include "widgets/Button2.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

const QByteArray kOldSerial = "0123456789abcdef0123456789abcdef01234567";
const QByteArray kNewSerial = "00008030-001A2B3C4D5E6F70";

class DeviceLink : public test::WindowTest {
protected:
    TFormMain& open() {
        makeWindow().show();
        return *form_;
    }
    // Sends a payload to the window as the connector does.
    void report(const QByteArray& bytes) {
        const auto window = findWindow("TFormMain", "morwenquilletsms");
        ASSERT_TRUE(window.has_value());
        ASSERT_TRUE(sendCopyData(*window, 1234, 0, bytes).has_value());
    }
    TTreeViewPanel* deviceRow() const {
        return form_->Shelf().FindTreeViewPanel(ArchiveShelf::kDeviceRowTag);
    }
};

TEST_F(DeviceLink, ReportsAreTakenInTheReceiversOrder) {
    TFormMain& form = open();
    report(QByteArray("3\0\0", 3));
    EXPECT_TRUE(form.Device().DevicePresent());
    EXPECT_TRUE(form.Busy().IsBusy());
    EXPECT_EQ(form.Status().NotifierText(),
              "Waiting For iPhone");  // the status waits for the serial

    // Not serials: 39 characters, and a hand-off whose path makes 40 characters.
    report(kOldSerial.left(39) + '\0');
    report("**&&^%^%%$$$/home/user/Saved/archive.orb" + QByteArray(1, '\0'));
    EXPECT_TRUE(form.Device().BackupSerial().isEmpty());
    report(kNewSerial + '\0');
    EXPECT_EQ(form.Status().NotifierText(), "iPhone Connected, reading data...");
    // The backup run takes the serial once its tool has started; this one ends at once.
    ASSERT_TRUE(test::waitUntil([&] { return form.Device().BackupSerial() == kNewSerial; }));
    ASSERT_TRUE(test::waitUntil([&] { return !form.Device().BackupRunning(); }));

    // "2": the status, the hidden buttons and panel, the device row anew; Busy stays.
    form.Conversations().ButtonMessages()->show();
    form.Copy().ButtonCopySMS()->show();
    form.Copy().PanelOption()->show();
    form.Shelf().ChangeDeviceRow("Reading iPhone...", "Your iPhone Devices");
    report(QByteArray("2\0\0", 3));
    EXPECT_EQ(form.Status().NotifierText(), "iPhone Connection Lost");
    EXPECT_FALSE(form.Device().DevicePresent());
    EXPECT_TRUE(form.Busy().IsBusy());
    EXPECT_FALSE(form.Conversations().ButtonMessages()->isVisible());
    EXPECT_FALSE(form.Copy().ButtonCopySMS()->isVisible());
    EXPECT_FALSE(form.Copy().PanelOption()->isVisible());
    ASSERT_NE(deviceRow(), nullptr);
    EXPECT_EQ(deviceRow()->DisplayText(), "No iPhone Detected");
    EXPECT_EQ(deviceRow()->Position, 2);

    // A serial with no device present is ignored: no run starts for it.
    report(kOldSerial + '\0');
    EXPECT_FALSE(form.Device().BackupRunning());
    EXPECT_EQ(form.Device().BackupSerial(), kNewSerial);
}

TEST_F(DeviceLink, TheWindowStartsTheConnectorWhichReportsAnIPhoneAndEndsWhenTheWindowCloses) {
    // The connector lies in the work folder, where the window looks for it, and plays a script.
    fs::copy_file(QUILLINK_PROGRAM, work() / "quillink");
    fs::permissions(work() / "quillink", fs::perms::owner_all);
    const fs::path script = dir_.path() / "devices.txt";
    test::writeText(script, "attach " + kOldSerial.toStdString() +
                                " iPhone1,1\ndelay 300\ndetach " + kOldSerial.toStdString() + "\n");
    qputenv("QUILLINK_DEVICE_SCRIPT", QByteArray::fromStdString(script.string()));
    connectorProgram.clear();
    TFormMain& form = open();
    qunsetenv("QUILLINK_DEVICE_SCRIPT");

    // The attached iPhone makes the device present and busy and hands its serial to the run.
    ASSERT_TRUE(test::waitUntil([&] { return form.Device().BackupSerial() == kOldSerial; }));
    EXPECT_TRUE(form.Device().DevicePresent());
    EXPECT_TRUE(form.Busy().IsBusy());
    ASSERT_TRUE(
        test::waitUntil([&] { return form.Status().NotifierText() == "iPhone Connection Lost"; }));
    EXPECT_FALSE(form.Device().DevicePresent());

    const QList<WindowHandle> connectors =
        findWindows(test::kConnectorClass, test::kConnectorClass);
    ASSERT_EQ(connectors.size(), 1);
    const qint64 pid = test::processOfWindow(connectors.front());
    EXPECT_FALSE(test::processEnded(pid));
    form.close();
    EXPECT_TRUE(findWindows(test::kConnectorClass, test::kConnectorClass).isEmpty());
    EXPECT_TRUE(test::waitUntil([&] { return test::processEnded(pid); }));
    EXPECT_EQ(log().find("StartConnector"), std::string::npos) << log();
}

TEST_F(DeviceLink, AConnectorThatCannotStartIsLogged) {
    connectorProgram = toQString(work() / "no-such-program");
    open();
    EXPECT_NE(log().find("StartConnector:Cannot start"), std::string::npos) << log();
}

}  // namespace
}  // namespace quill
