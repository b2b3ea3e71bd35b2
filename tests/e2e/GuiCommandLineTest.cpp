// The GUI program started as a user starts it, headless: with an archive named on its command
// line it opens the archive into its working folder at start-up.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

#include "export/OrbxArchive.h"
#include "tests/support/Files.h"
#include "tests/support/Programs.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

TEST(GuiCommandLine, OpensTheArchiveNamedOnTheCommandLine) {
    test::TempDir dir;
    // A copy of the program in a folder of its own, which is then its working folder.
    const fs::path app = dir.path() / "app";
    test::copyPrograms(app, {QUILLSMS_GUI});
    test::writeSampleMessageDatabase(dir / "sdb.orb");
    test::writeSampleAddressBook(dir / "sab.orb");
    const fs::path archive = dir.path() / "saved.orbx";
    writeOrbxArchive(archive, dir / "sdb.orb", dir / "sab.orb", kDefaultArchivePassword);

    QProcessEnvironment env = test::headlessEnvironment(dir.path() / "home");
    fs::permissions(dir.path() / "home", fs::perms::owner_all);
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir / "home"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QString::fromStdString((app / "quillsms").string()),
                  {QString::fromStdString(archive.string())});
    ASSERT_TRUE(program.waitForStarted(10000));

    // Wait, with a deadline, until both databases are unpacked; the program runs on.
    QElapsedTimer clock;
    clock.start();
    const auto unpacked = [&] {
        return fs::exists(app / "sdbz.orb") && fs::exists(app / "sabz.orb");
    };
    while (!unpacked() && clock.elapsed() < 30000)
        if (program.waitForFinished(100)) break;
    EXPECT_TRUE(unpacked());
    EXPECT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
    EXPECT_EQ(test::readFile(app / "sdbz.orb"), test::readFile(dir / "sdb.orb"));
    EXPECT_EQ(test::readFile(app / "sabz.orb"), test::readFile(dir / "sab.orb"));

    program.kill();
    program.waitForFinished(10000);
}

}  // namespace
}  // namespace quill
