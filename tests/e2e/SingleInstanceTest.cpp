// quillsms started as a user starts it, headless, twice: the second start hands its archive to
// the first and ends. Every run has private home, runtime, config and data folders (the test
// main's), which the programs inherit, so the test can look their windows up as they do.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <filesystem>
#include <functional>
#include <memory>

#include "export/OrbxArchive.h"
#include "platform/SingleInstance.h"
#include "platform/WindowLink.h"
#include "tests/support/Files.h"
#include "tests/support/Programs.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

const QString kClass = "TFormMain";
const QString kCaption = "morwenquilletsms";

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
    for (QDeadlineTimer deadline(timeoutMs); !condition();) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(20);
    }
    return true;
}

class SingleInstance : public testing::Test {
protected:
    void SetUp() override {
        // A copy of the program in a folder of its own, which is then its working folder.
        test::copyPrograms(app(), {QUILLSMS_GUI});
        test::writeSampleMessageDatabase(dir_ / "sdb.orb");
        test::writeSampleAddressBook(dir_ / "sab.orb");
    }
    void TearDown() override {
        for (auto& process : processes_) {
            ::kill(static_cast<pid_t>(process->processId()), SIGCONT);
            process->kill();
            process->waitForFinished(10000);
        }
    }

    [[nodiscard]] fs::path app() const { return dir_.path() / "app"; }
    [[nodiscard]] fs::path program() const { return app() / "quillsms"; }

    QString archiveAt(const fs::path& path) {
        writeOrbxArchive(path, dir_ / "sdb.orb", dir_ / "sab.orb", kDefaultArchivePassword);
        return QString::fromStdString(path.string());
    }

    QProcess& start(const QStringList& arguments = {}) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process->setProcessEnvironment(env);
        process->start(QString::fromStdString(program().string()), arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        processes_.push_back(std::move(process));
        return *processes_.back();
    }
    // The first start, once its window can be found.
    QProcess& startFirst() {
        QProcess& first = start();
        EXPECT_TRUE(waitFor([] { return findWindow(kClass, kCaption).has_value(); }))
            << first.readAllStandardError().toStdString();
        return first;
    }
    // A later start, which is expected to end by itself.
    static void expectEnds(QProcess& process, int exitCode = 0) {
        EXPECT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), exitCode) << process.readAllStandardError().toStdString();
    }
    [[nodiscard]] bool unpacked() const {
        return fs::exists(app() / "sdbz.orb") && fs::exists(app() / "sabz.orb");
    }
    // Ends a program as the session's end does: it closes its window and writes its files.
    static void endPolitely(QProcess& process) {
        process.terminate();
        EXPECT_TRUE(process.waitForFinished(20000));
    }

    test::TempDir dir_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(SingleInstance, ASecondStartHandsItsArchiveToTheFirstAndEnds) {
    QProcess& first = startFirst();
    const QString archive = archiveAt(dir_.path() / "saved.orbx");
    QProcess& second = start({archive});
    expectEnds(second);
    // Handed over and opened by the time the second start ended.
    EXPECT_TRUE(unpacked());
    EXPECT_EQ(test::readFile(app() / "sdbz.orb"), test::readFile(dir_ / "sdb.orb"));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(findWindows(kClass, kCaption).size(), 1) << "no second window";

    // The first registered the archive type for itself, quoted.
    const fs::path entry =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString() +
        "/applications/quillsms-orbx.desktop";
    EXPECT_NE(test::readFile(entry).find("Exec=\"" + program().string() + "\" %f\n"),
              std::string::npos);

    // The archive was listed: the saved list has it once the first has closed.
    endPolitely(first);
    EXPECT_NE(test::readFileIfPresent(app() / "bpath.bhl").find(archive.toStdString()),
              std::string::npos);
}

TEST_F(SingleInstance, ASecondStartWithoutAParameterOrWithAMissingFileChangesNothing) {
    QProcess& first = startFirst();
    expectEnds(start());
    QProcess& missing = start({QString::fromStdString(dir_ / "gone.orbx")});
    expectEnds(missing);
    EXPECT_NE(missing.readAllStandardError().toStdString().find("No such file"), std::string::npos);
    EXPECT_FALSE(fs::exists(app() / "sdbz.orb"));
    EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(SingleInstance, AStartAfterTheFirstCrashedRuns) {
    QProcess& crashed = startFirst();
    crashed.kill();  // SIGKILL: nothing is cleaned up
    ASSERT_TRUE(crashed.waitForFinished(10000));
    const QDir runtime(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    ASSERT_TRUE(runtime.exists("Morwen-Quillet-SMS.lock")) << "the lock's file is left behind";
    // A program the crashed one was starting at that moment (a desktop tool) shares its open
    // files until it has replaced itself with the tool: the lock is free once that is done.
    ASSERT_TRUE(waitFor([] {
        return SingleInstanceLock("Morwen Quillet SMS").state() == SingleInstanceLock::State::Owned;
    }));

    QProcess& next = start();
    EXPECT_TRUE(waitFor([] { return findWindow(kClass, kCaption).has_value(); }));
    EXPECT_EQ(next.state(), QProcess::Running) << next.readAllStandardError().toStdString();
    // It is the running program now: the next start hands over to it.
    expectEnds(start({archiveAt(dir_.path() / "after.orbx")}));
    EXPECT_TRUE(unpacked());
}

TEST_F(SingleInstance, APathOfTwentyEightCharactersHandedOverWhileADeviceIsPresentOpens) {
    startFirst();
    // The connector's report that an iPhone is attached.
    const auto window = findWindow(kClass, kCaption);
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(sendCopyData(*window, 1, 0, QByteArray("3\0\0", 3)).has_value());

    // An archive whose absolute path has 28 characters: with the 12 of the marker, the 40 of a
    // serial.
    char short_folder[] = "/tmp/qhXXXXXX";
    ASSERT_NE(::mkdtemp(short_folder), nullptr);
    const std::string folder = std::string(short_folder) + "/";
    const fs::path path = folder + std::string(28 - folder.size() - 5, 'a') + ".orbx";
    ASSERT_EQ(path.string().size(), 28U);
    expectEnds(start({archiveAt(path)}));
    EXPECT_TRUE(unpacked());
    EXPECT_EQ(test::readFile(app() / "sabz.orb"), test::readFile(dir_ / "sab.orb"));
    fs::remove_all(short_folder);
}

}  // namespace
}  // namespace quill
