// The whole road with the real programs: quillsms starts quillink, whose device script attaches
// an iPhone, and the stand-in backup tool writes its backup. The user's earlier backup comes
// back byte for byte, also when the window is closed or the program killed during the run.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

#include "platform/Paths.h"
#include "tests/support/BackupBuilder.h"
#include "tests/support/Files.h"
#include "tests/support/FolderSnapshot.h"
#include "tests/support/LinkHelpers.h"
#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

const std::string kSerial = "00008030-001A2B3C4D5E6F70";

class GuiBackupRun : public testing::Test {
protected:
    void SetUp() override {
        test::copyPrograms(app(), {QUILLSMS_GUI, QUILLINK_PROGRAM});
        env_ = test::headlessEnvironment(dir_.path() / "home");
        test::writeText(dir_.path() / "devices.txt", "attach " + kSerial + " iPhone11,2\n");
        env_.insert("QUILLINK_DEVICE_SCRIPT", toQString(dir_.path() / "devices.txt"));
        env_.insert("QUILLSMS_BACKUP_TOOL", STANDIN_BACKUP_TOOL);
        env_.insert("QUILL_STANDIN_DELAY_MS", "60");

        test::writeManifestDbBackup(device(), test::deviceFilesWith("earlier", "backup"));
        before_ = test::snapshotFolder(device());
    }
    void TearDown() override {
        if (gui_.state() != QProcess::NotRunning) {
            gui_.kill();
            gui_.waitForFinished(5000);
        }
        for (const WindowHandle& w : findWindows(test::kConnectorClass, test::kConnectorClass))
            sendDestroy(w, 1, 1, 1000);
        // A tool that holds on until it is let go is let go before its folder goes.
        if (runningTools() > 0) {
            test::writeText(release(), "");
            test::waitUntil([this] { return runningTools() == 0; }, 10000);
        }
    }
    // The file that lets a tool holding on after a request to end go (QUILL_STANDIN_TERM_UNTIL).
    fs::path release() const { return dir_.path() / "release"; }
    fs::path app() const { return dir_.path() / "app"; }
    fs::path root() const {
        return dir_.path() / "home" / "data" / "Apple Computer" / "MobileSync" / "Backup";
    }
    fs::path device() const { return root() / kSerial; }
    fs::path aside() const { return root() / (kSerial + "_85435488"); }

    void startGui() { start(gui_, env_); }
    void start(QProcess& gui, const QProcessEnvironment& env) {
        gui.setProcessEnvironment(env);
        gui.start(toQString(app() / "quillsms"), {});
        ASSERT_TRUE(gui.waitForStarted(10000));
    }
    // The next start sees no device: it only puts right what the last one left.
    void noDevices() {
        test::writeText(dir_.path() / "none.txt", "");
        env_.insert("QUILLINK_DEVICE_SCRIPT", toQString(dir_.path() / "none.txt"));
    }
    bool logHas(const std::string& text) const {
        return test::readFileIfPresent(app() / "apcesp.cnt").find(text) != std::string::npos;
    }
    // The stand-in tools writing below this test's backup folder.
    int runningTools() const {
        int count = 0;
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile file(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
            if (!pid.toInt() || !file.open(QIODevice::ReadOnly)) continue;
            const QByteArray cmdline = file.readAll();
            if (cmdline.contains("standin-backup-tool") &&
                cmdline.contains(QByteArray::fromStdString(root().string())) &&
                !test::processEnded(pid.toLongLong()))
                ++count;
        }
        return count;
    }
    // The run is over: no tool, nothing set aside, the earlier backup as it was.
    bool earlierBackupBack() {
        return runningTools() == 0 && !fs::exists(aside()) && fs::exists(device()) &&
               test::snapshotFolder(device()) == before_;
    }
    bool runUnderWay() { return fs::exists(aside()) && fs::exists(device() / "Snapshot"); }

    test::TempDir dir_;
    QProcessEnvironment env_;
    QProcess gui_;
    std::vector<test::FolderEntry> before_;
};

TEST_F(GuiBackupRun, AnAttachedIPhoneIsReadAndItsEarlierBackupComesBackInEitherLayout) {
    for (const char* layout : {"snapshot", "records"}) {
        SCOPED_TRACE(layout);
        env_.insert("QUILL_STANDIN_LAYOUT", layout);
        // The tool holds once started, so that the set-aside backup is looked at during the run.
        const fs::path go = dir_.path() / (std::string("go-") + layout);
        env_.insert("QUILL_STANDIN_WAIT_FOR", toQString(go));
        fs::remove(app() / "sdb.orb");
        startGui();
        ASSERT_TRUE(test::waitUntil([this] { return fs::exists(aside()); }, 20000));
        EXPECT_EQ(test::snapshotFolder(aside()), before_);
        test::writeText(go, "");
        // The run's lock file goes last: nothing but the earlier backup in the backup folder.
        ASSERT_TRUE(test::waitUntil(
            [this] {
                return earlierBackupBack() &&
                       std::distance(fs::directory_iterator(root()), fs::directory_iterator()) == 1;
            },
            30000));
        EXPECT_TRUE(fs::exists(app() / "sdb.orb"));
        EXPECT_TRUE(fs::exists(app() / "sab.orb"));
        EXPECT_EQ(test::readFileIfPresent(app() / "apcesp.cnt"), "");
        gui_.terminate();
        ASSERT_TRUE(gui_.waitForFinished(10000));
    }
}

TEST_F(GuiBackupRun, ADeviceWithoutEarlierBackupLeavesNoBackupBehind) {
    fs::remove_all(device());
    startGui();
    ASSERT_TRUE(test::waitUntil([this] { return fs::exists(app() / "sab.orb"); }, 30000));
    ASSERT_TRUE(
        test::waitUntil([this] { return runningTools() == 0 && fs::is_empty(root()); }, 30000));
}

TEST_F(GuiBackupRun, FailedRunsPutTheEarlierBackupBack) {
    const struct {
        const char* name;
        const char* detach;  // the device script's line after the attach, with the serial
        std::vector<std::pair<QString, QString>> standIn;
        const char* logged;  // a failure without a set-aside backup shows in the log
    } cases[] = {
        {"the tool cannot be started",
         nullptr,
         {{"QUILLSMS_BACKUP_TOOL", "/dev/null"}},
         "Execute: 6622268562"},
        {"unplugged during the run",
         "delay 1000\ndetach ",
         {{"QUILL_STANDIN_MODE", "half"},
          {"QUILL_STANDIN_DB_AT", "last"},
          {"QUILL_STANDIN_DELAY_MS", "200"}},
         nullptr},
    };
    const QProcessEnvironment plain = env_;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env_ = plain;
        for (const auto& [name, value] : c.standIn)
            env_.insert(name, value);
        test::writeText(dir_.path() / "devices.txt",
                        "attach " + kSerial + " iPhone11,2\n" +
                            (c.detach ? c.detach + kSerial + "\n" : std::string()));
        fs::remove(app() / "sdb.orb");
        fs::remove(app() / "apcesp.cnt");
        startGui();
        if (c.logged) {
            ASSERT_TRUE(test::waitUntil(
                [&] {
                    return test::readFileIfPresent(app() / "apcesp.cnt").find(c.logged) !=
                           std::string::npos;
                },
                20000));
        } else {
            ASSERT_TRUE(test::waitUntil([this] { return fs::exists(aside()); }, 20000));
        }
        // Once the run is over, its backup is gone and the earlier one is back.
        ASSERT_TRUE(test::waitUntil([this] { return earlierBackupBack(); }, 30000));
        EXPECT_FALSE(fs::exists(app() / "sdb.orb"));
        gui_.terminate();
        ASSERT_TRUE(gui_.waitForFinished(10000));
        EXPECT_TRUE(earlierBackupBack());
    }
}

TEST_F(GuiBackupRun,
       AnEncryptingDeviceAsksForItsPasswordAndAWindowClosedMeanwhilePutsTheBackupBack) {
    env_.insert("QUILL_STANDIN_MODE", "encrypted");
    startGui();
    ASSERT_TRUE(test::waitUntil([this] { return runningTools() == 1; }, 20000));
    // The tool is done and the backup still set aside: the run's end waits for the password.
    ASSERT_TRUE(test::waitUntil([this] { return runningTools() == 0; }, 30000));
    EXPECT_TRUE(fs::exists(aside()));
    EXPECT_FALSE(fs::exists(app() / "sdb.orb"));
    ::kill(static_cast<pid_t>(gui_.processId()), SIGTERM);
    ASSERT_TRUE(gui_.waitForFinished(20000));
    EXPECT_EQ(gui_.exitCode(), 0);
    EXPECT_TRUE(earlierBackupBack());
    EXPECT_FALSE(fs::exists(app() / "sdb.orb"));
}

// The real wait: a tool that hangs once its device is gone is ended 30 seconds later.
TEST_F(GuiBackupRun, AToolThatHangsAfterItsDeviceIsGoneIsEndedAfterThirtySeconds) {
    env_.insert("QUILL_STANDIN_MODE", "hang");
    env_.insert("QUILL_STANDIN_IGNORE_TERM", "1");
    test::writeText(dir_.path() / "devices.txt",
                    "attach " + kSerial + " iPhone11,2\ndelay 1500\ndetach " + kSerial + "\n");
    startGui();
    ASSERT_TRUE(test::waitUntil([this] { return runningTools() == 1; }, 20000));
    ASSERT_TRUE(test::waitUntil([this] { return earlierBackupBack(); }, 60000));
    EXPECT_EQ(gui_.state(), QProcess::Running);
}

TEST_F(GuiBackupRun, ClosedOrKilledDuringTheRunTheEarlierBackupComesBack) {
    env_.insert("QUILL_STANDIN_FILES", "60");
    env_.insert("QUILL_STANDIN_DELAY_MS", "300");

    // Closed by the end of the session: the tool is ended and the backup put back at once.
    startGui();
    ASSERT_TRUE(test::waitUntil([this] { return runUnderWay(); }, 20000));
    ::kill(static_cast<pid_t>(gui_.processId()), SIGTERM);
    ASSERT_TRUE(gui_.waitForFinished(20000));
    EXPECT_EQ(gui_.exitCode(), 0);
    EXPECT_TRUE(earlierBackupBack());

    // Killed: no close runs, the tool ends with its program, and the next start puts the
    // backup back before its own run.
    startGui();
    ASSERT_TRUE(test::waitUntil([this] { return runUnderWay(); }, 20000));
    gui_.kill();
    ASSERT_TRUE(gui_.waitForFinished(10000));
    ASSERT_TRUE(test::waitUntil([this] { return runningTools() == 0; }, 10000));
    EXPECT_TRUE(fs::exists(aside()));

    env_.insert("QUILL_STANDIN_FILES", "12");
    env_.insert("QUILL_STANDIN_DELAY_MS", "60");
    fs::remove(app() / "apcesp.cnt");
    startGui();
    EXPECT_TRUE(test::waitUntil(
        [this] {
            return test::readFileIfPresent(app() / "apcesp.cnt").find("RepairBackupFolder:") !=
                   std::string::npos;
        },
        20000));
    ASSERT_TRUE(test::waitUntil([this] { return fs::exists(app() / "sdb.orb"); }, 30000));
    ASSERT_TRUE(test::waitUntil([this] { return earlierBackupBack(); }, 30000));
}

TEST_F(GuiBackupRun, ANewStartWaitsForTheToolOfAKilledProgramBeforeItPutsTheBackupBack) {
    // The tool holds on after the request to end that its program's death sends it, until the
    // test lets it end: however slowly the new start comes up, it finds the tool running.
    env_.insert("QUILL_STANDIN_FILES", "60");
    env_.insert("QUILL_STANDIN_DELAY_MS", "200");
    env_.insert("QUILL_STANDIN_TERM_UNTIL", toQString(release()));
    startGui();
    ASSERT_TRUE(test::waitUntil([this] { return runUnderWay(); }, 20000));
    gui_.kill();
    ASSERT_TRUE(gui_.waitForFinished(10000));
    ASSERT_EQ(runningTools(), 1);

    noDevices();
    startGui();
    EXPECT_TRUE(test::waitUntil([this] { return logHas("is still running"); }, 20000));
    EXPECT_TRUE(fs::exists(aside())) << "put back while the tool still ran";
    test::writeText(release(), "");
    ASSERT_TRUE(test::waitUntil([this] { return earlierBackupBack(); }, 30000));
    EXPECT_TRUE(logHas("RepairBackupFolder:Removed the backup of an interrupted run"));
}

TEST_F(GuiBackupRun, AToolThatIsAWrapperScriptIsEndedWithEverythingItStarted) {
    // The wrapper starts the tool as its child, which winds down for a moment when asked to end.
    const fs::path wrapper = dir_.path() / "wrapper.sh";
    test::writeText(wrapper, std::string("#!/bin/sh\n\"") + STANDIN_BACKUP_TOOL +
                                 "\" \"$@\"\necho wrapper done\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    env_.insert("QUILLSMS_BACKUP_TOOL", toQString(wrapper));
    env_.insert("QUILL_STANDIN_FILES", "60");
    env_.insert("QUILL_STANDIN_DELAY_MS", "200");
    env_.insert("QUILL_STANDIN_TERM_MS", "1500");
    startGui();
    ASSERT_TRUE(test::waitUntil([this] { return runUnderWay(); }, 20000));
    ::kill(static_cast<pid_t>(gui_.processId()), SIGTERM);
    ASSERT_TRUE(gui_.waitForFinished(20000));
    EXPECT_EQ(runningTools(), 0);
    ASSERT_TRUE(test::waitUntil([this] { return earlierBackupBack(); }, 10000));
}

TEST_F(GuiBackupRun, AProgramThatDoesNotSeeTheRunningOneLeavesItsRunAlone) {
    env_.insert("QUILL_STANDIN_FILES", "40");
    env_.insert("QUILL_STANDIN_DELAY_MS", "150");
    startGui();
    ASSERT_TRUE(test::waitUntil([this] { return runUnderWay(); }, 20000));

    // Another session of the same user: its own runtime folder, so no single-instance lock in
    // common, and the same backups.
    const fs::path runtime = dir_.path() / "other-runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    QProcessEnvironment other = env_;
    other.insert("XDG_RUNTIME_DIR", toQString(runtime));
    test::writeText(dir_.path() / "none.txt", "");
    other.insert("QUILLINK_DEVICE_SCRIPT", toQString(dir_.path() / "none.txt"));
    QProcess second;
    start(second, other);
    EXPECT_TRUE(test::waitUntil([this] { return logHas("left alone"); }, 10000));
    EXPECT_TRUE(runUnderWay());

    ASSERT_TRUE(test::waitUntil([this] { return fs::exists(app() / "sab.orb"); }, 30000));
    ASSERT_TRUE(test::waitUntil([this] { return earlierBackupBack(); }, 30000));
    second.terminate();
    EXPECT_TRUE(second.waitForFinished(10000));
}

TEST_F(GuiBackupRun, AfterACrashOnlyTheRunsOwnFolderIsRemovedAndABackupMadeSinceIsKept) {
    env_.insert("QUILL_STANDIN_FILES", "60");
    env_.insert("QUILL_STANDIN_DELAY_MS", "200");
    const auto killDuringRun = [this] {
        startGui();
        ASSERT_TRUE(test::waitUntil([this] { return fs::exists(device() / "Snapshot"); }, 20000));
        gui_.kill();
        ASSERT_TRUE(gui_.waitForFinished(10000));
        ASSERT_TRUE(test::waitUntil([this] { return runningTools() == 0; }, 10000));
    };
    const QProcessEnvironment withDevice = env_;

    // A first run of the device: nothing was set aside, and its half-written folder goes.
    fs::remove_all(device());
    killDuringRun();
    noDevices();
    startGui();
    ASSERT_TRUE(test::waitUntil([this] { return fs::is_empty(root()); }, 20000));
    gui_.terminate();
    ASSERT_TRUE(gui_.waitForFinished(10000));

    // The user backs the phone up by hand after a crash: that backup stays, the set-aside one
    // is kept beside it, and the log says where.
    test::writeManifestDbBackup(device(), test::deviceFilesWith("earlier", "backup"));
    const auto earlier = test::snapshotFolder(device());
    env_ = withDevice;
    killDuringRun();
    fs::remove_all(device());
    test::writeManifestDbBackup(device(), test::deviceFilesWith("made", "by hand"));
    const auto byHand = test::snapshotFolder(device());
    noDevices();
    startGui();
    ASSERT_TRUE(test::waitUntil([this] { return !fs::exists(aside()); }, 20000));
    EXPECT_EQ(test::snapshotFolder(device()), byHand);
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(root()))
        if (entry.path().filename().string().starts_with(kSerial + ".set-aside-"))
            kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(test::snapshotFolder(kept[0]), earlier);
    // Written right after the rename.
    EXPECT_TRUE(test::waitUntil([&] { return logHas(kept[0].string()); }, 5000));
}

}  // namespace
}  // namespace quill
