// The archive shelf and the archive work on their own, without the main window: what they ask
// of the rest of the window goes through their hooks alone.
#include <gtest/gtest.h>

#include <QWidget>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/BusyState.h"
#include "common/Error.h"
#include "export/ArchiveShelf.h"
#include "export/ArchiveWork.h"
#include "export/TreeViewByPanel.h"
#include "tests/support/TempDir.h"
#include "widgets/LumScrollBox.h"
#include "widgets/SkinPanel.h"
#include "widgets/StatusLine.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// A window of the shelf's own: a list, a status line and a busy state, and hooks that note
// what the shelf asked for.
struct ShelfBench {
    test::TempDir work;
    fs::path workFolder = work.path();
    QWidget window;
    TLumScrollBox* list = new TLumScrollBox(&window);
    TSkinPanel* notifier = new TSkinPanel(&window);
    std::vector<std::string> logged;
    StatusLine status{notifier, [this](const std::string& entry) { logged.push_back(entry); }};
    BusyState busy;
    int workFinished = 0;
    ArchiveWork archiveWork{status, busy, [this] { ++workFinished; }};
    bool devicePresent = false;
    std::vector<std::string> asked;
    ArchiveShelf shelf{&window,    list,    status,      busy,   [](const std::string&) {},
                       workFolder, nullptr, archiveWork, hooks()};

    ArchiveShelf::Hooks hooks() {
        ArchiveShelf::Hooks h;
        h.devicePresent = [this] { return devicePresent; };
        h.forgetDevice = [this] {
            devicePresent = false;
            asked.push_back("forget device");
        };
        h.showDatabases = [this](const fs::path& messages, const fs::path& addressBook) {
            asked.push_back("show " + messages.filename().string() + " " +
                            addressBook.filename().string());
        };
        h.clearView = [this] { asked.push_back("clear view"); };
        h.offerCopy = [this](bool fromArchive) {
            asked.push_back(fromArchive ? "offer text copy" : "offer copy");
        };
        h.withdrawCopy = [this] { asked.push_back("withdraw copy"); };
        h.copyOptionsShown = [] { return false; };
        h.savePath = [] { return QString(); };
        h.helpFile = [] { return QString(); };
        h.windowClosed = [] { return false; };
        h.closeRequested = [] { return false; };
        return h;
    }

    TTreeViewPanel* deviceRow() { return shelf.FindTreeViewPanel(ArchiveShelf::kDeviceRowTag); }
};

TEST(ArchiveShelfAlone, TheDeviceRowAndEjectReachTheWindowThroughTheHooks) {
    ShelfBench bench;
    bench.shelf.AddTreeViewPanel(1, 0, {}, {}, {}, QStringLiteral("Device"), 0);
    bench.shelf.AddTreeViewPanel(2, 1, {}, {}, {}, QStringLiteral("iPhone"),
                                 ArchiveShelf::kDeviceRowTag);

    // No device: a click on its row asks for nothing.
    bench.shelf.TreeViewPanelClick(bench.deviceRow());
    EXPECT_TRUE(bench.asked.empty());

    // Busy: nothing either, also with a device.
    bench.devicePresent = true;
    bench.busy.Hold(BusyState::Holder::Caller);
    bench.shelf.TreeViewPanelClick(bench.deviceRow());
    EXPECT_TRUE(bench.asked.empty());
    bench.busy.Release(BusyState::Holder::Caller);

    bench.shelf.TreeViewPanelClick(bench.deviceRow());
    EXPECT_EQ(bench.asked, (std::vector<std::string>{"offer copy", "show sdb.orb sab.orb"}));
    EXPECT_EQ(bench.status.NotifierText(), "SMS in your iPhone");
    EXPECT_TRUE(bench.deviceRow()->Showing());

    bench.asked.clear();
    bench.shelf.MenuEjectClick();
    EXPECT_EQ(bench.asked, (std::vector<std::string>{"forget device", "clear view"}));
    EXPECT_FALSE(bench.devicePresent);
    ASSERT_NE(bench.deviceRow(), nullptr);
    EXPECT_EQ(bench.deviceRow()->DisplayText(), "No iPhone Detected");
    EXPECT_EQ(bench.shelf.TreeViewPanels().size(), 2U);
}

TEST(ArchiveWorkAlone, AJobThatThrowsLeavesTheWindowAsItWas) {
    ShelfBench bench;
    bench.status.SetNotifierText(QStringLiteral("Before"));
    EXPECT_THROW(bench.archiveWork.RunArchiveWork(QStringLiteral("Writing archive"),
                                                  [&](const ArchiveWork::Progress& progress) {
                                                      progress(0.5);
                                                      throw std::runtime_error("disk full");
                                                  }),
                 std::runtime_error);
    EXPECT_FALSE(bench.archiveWork.ArchiveWorkRunning());
    EXPECT_FALSE(bench.busy.IsBusy());
    EXPECT_EQ(bench.workFinished, 1);
    EXPECT_EQ(bench.status.NotifierText(), "Before");

    // One job at a time: a job started from inside another is refused, the outer one ends
    // normally.
    bool nestedRefused = false;
    bench.archiveWork.RunArchiveWork(QStringLiteral("Outer"), [&](const auto&) {
        try {
            bench.archiveWork.RunArchiveWork(QStringLiteral("Inner"), [](const auto&) {});
        } catch (const Error&) {
            nestedRefused = true;
        }
    });
    EXPECT_TRUE(nestedRefused);
    EXPECT_EQ(bench.workFinished, 2);
    EXPECT_FALSE(bench.busy.IsBusy());
}

}  // namespace
}  // namespace quill
