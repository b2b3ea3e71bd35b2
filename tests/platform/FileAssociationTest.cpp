// The file-type registration with the desktop, in private data and config folders.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <filesystem>

#include "common/Error.h"
#include "platform/FileAssociation.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// Fixture that registers the .orbx type into data and config folders inside a temporary directory.
// The path helpers below give the files that SetAssociatedExt is expected to write there.
class FileAssociation : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        folders_ = {dir_.filePath("data"), dir_.filePath("config")};
        type_.extension = ".orbx";
        type_.typeName = "QuillSMS.orbx";
        // The program path holds a blank ("my programs"), so the Exec line has to quote it.
        type_.program = dir_.filePath("my programs/quillsms");
        type_.contentType = "application/x-qsmsorbx";
        // The icon is 48x48, which matches the 48x48 icon folder that icon() expects.
        type_.icon = QImage(48, 48, QImage::Format_ARGB32);
        type_.icon.fill(Qt::darkBlue);
        type_.displayName = "Quillet SMS Encrypt File";
        type_.programName = "Morwen iPhone SMS";
    }

    [[nodiscard]] QString mimePackage() const {
        return folders_.dataHome + "/mime/packages/quillsms-orbx.xml";
    }
    [[nodiscard]] QString desktopFile() const {
        return folders_.dataHome + "/applications/quillsms-orbx.desktop";
    }
    [[nodiscard]] QString icon() const {
        // The icon's file name is the content type with "/" replaced by "-":
        // application/x-qsmsorbx becomes application-x-qsmsorbx.png.
        return folders_.dataHome + "/icons/hicolor/48x48/mimetypes/application-x-qsmsorbx.png";
    }
    [[nodiscard]] QString mimeApps() const { return folders_.configHome + "/mimeapps.list"; }

    static QString read(const QString& path) {
        QFile file(path);
        // A file that cannot be opened reads as an empty string, so the contains() checks fail
        // instead of the test stopping.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    static bool installed(const char* tool) {
        return !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty();
    }

    // Runs a desktop tool as the desktop would, with the private folders as the user's.
    QString run(const QString& program, const QStringList& arguments) const {
        QProcess process;
        // XDG_DATA_HOME and XDG_CONFIG_HOME point the tool at the private folders.
        // XDG_CURRENT_DESKTOP is dropped so that no desktop-specific handling is chosen from it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", folders_.dataHome);
        environment.insert("XDG_CONFIG_HOME", folders_.configHome);
        environment.remove("XDG_CURRENT_DESKTOP");
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        // Each run waits at most 10 seconds and must exit with code 0. Its standard error is
        // printed when it does not.
        EXPECT_TRUE(process.waitForFinished(10000)) << program.toStdString();
        EXPECT_EQ(process.exitCode(), 0)
            << program.toStdString() << ": " << process.readAllStandardError().toStdString();
        // The output is trimmed of its trailing newline, so callers can compare it with a bare
        // type or file name.
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    QTemporaryDir dir_;
    DesktopFolders folders_;
    FileTypeRegistration type_;
};

TEST_F(FileAssociation, WritesTheTypeOnceAndLeavesItAloneWhileUnchanged) {
    SetAssociatedExt(type_, folders_);
    for (const QString& file : {mimePackage(), desktopFile(), icon()}) {
        ASSERT_TRUE(QFileInfo(file).isFile()) << file.toStdString();
        // Each of the three written files must be readable and writable by its owner only, with no
        // group or other permissions.
        EXPECT_EQ(fs::status(file.toStdString()).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write)
            << file.toStdString();
    }
    EXPECT_TRUE(read(mimePackage()).contains("<glob pattern=\"*.orbx\"/>"));
    EXPECT_TRUE(read(mimePackage()).contains("<comment>Quillet SMS Encrypt File</comment>"));
    EXPECT_TRUE(read(desktopFile()).contains("MimeType=application/x-qsmsorbx;\n"));
    EXPECT_TRUE(read(desktopFile()).contains("Exec=\"" + type_.program + "\" %f\n"));
    EXPECT_TRUE(read(mimeApps()).contains("application/x-qsmsorbx=quillsms-orbx.desktop"));

    // Mark every file with an old time: a second start with the same program rewrites none.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    // mimeapps.list is part of the set, so an unchanged second registration must leave the default
    // list alone as well.
    const QStringList files{mimePackage(), desktopFile(), icon(), mimeApps()};
    for (const QString& file : files)
        fs::last_write_time(file.toStdString(), old);
    SetAssociatedExt(type_, folders_);
    for (const QString& file : files)
        EXPECT_EQ(fs::last_write_time(file.toStdString()), old) << file.toStdString();

    // A start from another place rewrites the program's entry only.
    type_.program = dir_.filePath("moved/quillsms");
    SetAssociatedExt(type_, folders_);
    // Only the desktop entry carries the program path, so it is the one file rewritten; the MIME
    // package keeps its old time.
    EXPECT_NE(fs::last_write_time(desktopFile().toStdString()), old);
    EXPECT_TRUE(read(desktopFile()).contains("Exec=\"" + type_.program + "\" %f\n"));
    EXPECT_EQ(fs::last_write_time(mimePackage().toStdString()), old);
}

TEST_F(FileAssociation, TheDesktopKnowsTheTypeAndItsProgram) {
    if (!installed("xdg-mime") || !installed("update-mime-database"))
        GTEST_SKIP() << "xdg-mime or update-mime-database is not installed";
    SetAssociatedExt(type_, folders_);
    const QString archive = dir_.filePath("saved.orbx");
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file only needs to exist with some content; the type reported for it must be the one
    // registered for the .orbx name.
    file.write("PK\x03\x04 not much of an archive");
    file.close();
    // The first query checks that the type is known for the file. The second checks that the
    // written desktop entry is that type's default.
    EXPECT_EQ(run("xdg-mime", {"query", "filetype", archive}), "application/x-qsmsorbx");
    EXPECT_EQ(run("xdg-mime", {"query", "default", "application/x-qsmsorbx"}),
              "quillsms-orbx.desktop");
}

TEST_F(FileAssociation, TheEntryValidatesWithAnAwkwardProgramPath) {
    if (!installed("desktop-file-validate"))
        GTEST_SKIP() << "desktop-file-validate is not installed";
    // This path holds an apostrophe, double quotes, "$HOME", backticks, a percent sign and a
    // backslash. Each of them needs quoting or escaping in an Exec line.
    type_.program = dir_.filePath("it's a \"$HOME\" `dir` 100%\\/quillsms");
    SetAssociatedExt(type_, folders_);
    const QString output = run("desktop-file-validate", {desktopFile()});
    // Any line that mentions an error counts as a failure, whatever its case.
    EXPECT_FALSE(output.contains("error", Qt::CaseInsensitive)) << output.toStdString();
}

TEST_F(FileAssociation, ADesktopLauncherStartsAProgramWithBlanksQuotesAndDollarsInItsPath) {
    if (!installed("gio")) GTEST_SKIP() << "gio is not installed";
    // A program that writes the arguments it was given.
    const QString folder = dir_.filePath("it's a \"$HOME\" `x` dir");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString out = dir_.filePath("arguments");
    type_.program = folder + "/quillsms";
    QFile script(type_.program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script writes its arguments one per line into a .part file and renames it when done, so
    // the polling loop never reads a half-written result.
    script.write(("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + ".part' && mv '" + out +
                  ".part' '" + out + "'\n")
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    SetAssociatedExt(type_, folders_);

    // The blank and the "$sms" in the archive name must reach the program as one literal argument.
    const QString archive = dir_.filePath("my saved $sms.orbx");
    run("gio", {"launch", desktopFile(), archive});
    // The launch returns before the program has run, so the test polls for the output file for up
    // to 10 seconds.
    for (QDeadlineTimer deadline(10000); !QFileInfo::exists(out) && !deadline.hasExpired();)
        QThread::msleep(10);
    EXPECT_EQ(read(out), archive + "\n");
}

TEST_F(FileAssociation, TheOpenCommandQuotesTheProgramByTheDesktopEntryRules) {
    const struct {
        const char* program;
        const char* exec;
    } cases[] = {
        {"/usr/bin/quillsms", R"("/usr/bin/quillsms" %f)"},
        {"/opt/My Apps/quillsms", R"("/opt/My Apps/quillsms" %f)"},
        // '"', '`', '$' and '\' are escaped inside the quotes, and each backslash is then
        // doubled by the file's own string escapes.
        {R"(/a"b/q)", R"("/a\\"b/q" %f)"},
        {"/a`b`/$HOME/q", R"("/a\\`b\\`/\\$HOME/q" %f)"},
        {R"(/a\b/q)", R"("/a\\\\b/q" %f)"},
        {"/100%/q", R"("/100%%/q" %f)"},
        {"/it's/q", R"("/it's/q" %f)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktopExecLine(QString::fromUtf8(c.program)), QString::fromUtf8(c.exec))
            << c.program;
}

TEST_F(FileAssociation, WithoutTheDesktopToolsTheDefaultGoesIntoTheUsersList) {
    QDir().mkpath(folders_.configHome);
    QFile list(mimeApps());
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // The list already holds another program as the default for the type. It also holds lines for
    // other types, in two sections.
    list.write(
        "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
        "application/x-qsmsorbx=other.desktop;\ntext/html=browser.desktop;\n");
    list.close();
    const QByteArray path = qgetenv("PATH");
    // PATH points at a folder that does not exist, so no desktop tool can be found, and the
    // registration has to edit the list itself.
    qputenv("PATH", dir_.filePath("no-tools-here").toLocal8Bit());
    SetAssociatedExt(type_, folders_);
    // The real PATH is put back at once, so later tests still find their tools.
    qputenv("PATH", path);
    EXPECT_TRUE(QFileInfo(desktopFile()).isFile());
    // Only the type's own default line changes; the other sections, lines and their order stay as
    // they were.
    EXPECT_EQ(read(mimeApps()),
              "[Added Associations]\ntext/plain=editor.desktop;\n\n[Default Applications]\n"
              "application/x-qsmsorbx=quillsms-orbx.desktop;\ntext/html=browser.desktop;\n");
}

TEST_F(FileAssociation, AFolderThatCannotBeMadeStopsTheRegistrationWithItsName) {
    // A plain file at the data folder's path makes every folder below it impossible to create.
    QFile blocker(folders_.dataHome);  // a file where the data folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        SetAssociatedExt(type_, folders_);
        FAIL() << "no error";
    } catch (const Error& e) {
        // The message names the first folder that cannot be made, data/mime/packages.
        EXPECT_NE(std::string(e.what()).find("Cannot create the folder " +
                                             (folders_.dataHome + "/mime/packages").toStdString()),
                  std::string::npos)
            << e.what();
    }
    // No mimeapps.list is written, so the error stops the registration before the config folder is
    // touched.
    EXPECT_FALSE(QFileInfo::exists(mimeApps()));
}

}  // namespace
}  // namespace quill
