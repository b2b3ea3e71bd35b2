/*
 * Tests the settings store, the path helpers and the file-manager fallback. SettingsStore returns
 * built-in defaults for missing or empty values, keeps written values across a reload, and throws
 * Error when a sync cannot write its file. workFolderFor works in the program folder when it is
 * writable and no installed tree is found; otherwise it uses the user's data folder, which
 * installedTreeOf decides from a share/quillsms folder. GetShellPath maps every name of one file
 * to its canonical path. findBackupToolFolder searches PATH, and showInFileManager opens the
 * file's folder when no file manager can be reached.
 */
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include "common/Error.h"
#include "platform/FileManager.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

namespace quill {
namespace {

TEST(SettingsStore, MissingOrEmptyValuesReadAsTheirDefaultsAndWrittenOnesComeBack) {
    QTemporaryDir dir;
    const QString file = dir.filePath("settings.ini");
    {
        SettingsStore store(file);
        // A store over a file that does not exist yet reads an empty save path, save type "1" and
        // the built-in archive password.
        EXPECT_EQ(store.value(kSavePathSetting), "");
        EXPECT_EQ(store.value(kSaveTypeSetting), "1");
        EXPECT_EQ(store.value(kDefaultArchivePasswordSetting), kDefaultArchivePassword);
        store.setValue(kSavePathSetting, "/home/u/Exports/");
        // Writing an empty value does not stick: after the reload it reads as the default "1"
        // again.
        store.setValue(kSaveTypeSetting, "");
        // The values reach the file only through sync, which happens before the store goes out of
        // scope and the file is read again.
        store.sync();
    }
    SettingsStore again(file);
    EXPECT_EQ(again.value(kSavePathSetting), "/home/u/Exports/");
    EXPECT_EQ(again.value(kSaveTypeSetting), "1");

    // The default archive password is a setting of its own; only the store's owner changes it.
    QFile ini(file);
    ASSERT_TRUE(ini.open(QIODevice::Append));
    ini.write("DefaultArchivePassword=site-wide secret\n");
    ini.close();
    // A new store over the same file picks up the line appended by hand.
    EXPECT_EQ(SettingsStore(file).value(kDefaultArchivePasswordSetting), "site-wide secret");
}

TEST(SettingsStore, TheUsersStoreLivesInTheConfigFolderAndAFailedWriteIsAnError) {
    SettingsStore user;
    // The default store's file lies under XDG_CONFIG_HOME and is named after the program.
    EXPECT_TRUE(user.location().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")))
        << user.location().toStdString();
    EXPECT_TRUE(user.location().endsWith("Morwen Quillet SMS.ini"))
        << user.location().toStdString();

    QTemporaryDir dir;
    SettingsStore blocked(dir.filePath("missing/folder") + "/settings.ini");
    // The store is made first and the folder is blocked afterwards, so the failure shows only at
    // sync, which has to throw Error.
    QFile(dir.filePath("missing")).open(QIODevice::WriteOnly);  // a file where the folder should be
    blocked.setValue(kSaveTypeSetting, "2");
    EXPECT_THROW(blocked.sync(), Error);
}

TEST(Paths, WorkFolderIsTheProgramFolderWhenWritableOtherwiseTheDataFolder) {
    QTemporaryDir dir;
    EXPECT_EQ(workFolderFor(dir.path()), toPath(dir.path()));
    auto fallback = workFolderFor(dir.filePath("no such folder"));
    // A folder that cannot be used falls back to quillsms in XDG_DATA_HOME, and workFolderFor
    // creates that folder.
    EXPECT_EQ(fallback, toPath(qEnvironmentVariable("XDG_DATA_HOME") + "/quillsms"));
    EXPECT_TRUE(QDir(toQString(fallback)).exists());
}

// An installed tree is told by its data folder; its programs (bin/ and libexec/quillsms/) work
// in the user's data folder even where the tree is writable (a prefix in the user's home), and
// find the connector and the user guide in the tree.
TEST(Paths, AnInstalledTreeWorksInTheDataFolderAndFindsItsOwnFiles) {
    QTemporaryDir prefix;
    const QString dataFolder = prefix.filePath("share/quillsms");
    const QString helperFolder = prefix.filePath("libexec/quillsms");
    for (const char* folder : {"bin", "libexec/quillsms", "share/quillsms", "build/shell"})
        ASSERT_TRUE(QDir(prefix.path()).mkpath(folder));
    const QString userData = qEnvironmentVariable("XDG_DATA_HOME") + "/quillsms";
    struct Case {
        const char* programFolder;
        bool installed;
    };
    for (const Case& c :
         {Case{"bin", true}, Case{"libexec/quillsms", true}, Case{"build/shell", false}}) {
        const QString folder = prefix.filePath(c.programFolder);
        SCOPED_TRACE(c.programFolder);
        const auto tree = installedTreeOf(folder);
        ASSERT_EQ(tree.has_value(), c.installed);
        EXPECT_EQ(workFolderFor(folder), toPath(c.installed ? userData : folder));
        if (!tree) continue;
        EXPECT_EQ(tree->dataFolder, dataFolder);
        EXPECT_EQ(tree->helperFolder, helperFolder);
    }
    // Without its data folder the same layout is a portable folder that works in itself.
    ASSERT_TRUE(QDir(dataFolder).removeRecursively());
    EXPECT_FALSE(installedTreeOf(prefix.filePath("bin")));
    // Once share/quillsms is gone, bin/ works in itself.
    EXPECT_EQ(workFolderFor(prefix.filePath("bin")), toPath(prefix.filePath("bin")));
}

TEST(Paths, ShellPathIsTheSameForEveryNameOfOneFile) {
    QTemporaryDir dir;
    QFile(dir.filePath("a.orbx")).open(QIODevice::WriteOnly);
    QFile::link(dir.filePath("a.orbx"), dir.filePath("link.orbx"));
    // Setting the current folder lets the relative name "a.orbx" resolve to the same file.
    QDir::setCurrent(dir.path());
    // The folder's canonical form is used, so a temporary folder reached through a link still
    // matches.
    const QString real = QDir(dir.path()).canonicalPath() + "/a.orbx";
    for (const QString& name : {dir.filePath("a.orbx"), dir.filePath("link.orbx"),
                                QStringLiteral("a.orbx"), dir.path() + "/./sub/../a.orbx"})
        EXPECT_EQ(GetShellPath(name), real) << name.toStdString();
    // A file that does not exist has no canonical path, so the name is only cleaned:
    // "x/../gone.orbx" becomes "gone.orbx", even though x does not exist either.
    EXPECT_EQ(GetShellPath(dir.path() + "/x/../gone.orbx"),
              QDir::cleanPath(dir.path() + "/gone.orbx"));
}

TEST(Paths, TheBackupToolIsFoundOnThePath) {
    QTemporaryDir dir;
    QFile tool(dir.filePath("idevicebackup2"));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\n");
    tool.close();
    // The stub only has to exist and be executable for the search to find it.
    tool.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", dir.path().toLocal8Bit());
    EXPECT_EQ(findBackupToolFolder(), dir.path());
    qputenv("PATH", "/nonexistent");
    // When the tool is found nowhere on PATH, the result is an empty string.
    EXPECT_EQ(findBackupToolFolder(), "");
    qputenv("PATH", path);
}

// Receives the "file" URLs that QDesktopServices would open. The open slot is named by string in
// setUrlHandler, which needs Q_OBJECT and the moc include at the end.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

TEST(FileManager, WithoutAFileManagerTheFolderIsOpened) {
    // The session bus address points at a socket that does not exist, so no file manager can be
    // reached over it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    showInFileManager("/tmp/exports/2009-3-7 14-5-9.txt");
    // The handler is removed before the assertions, so it never outlives the recorder when an
    // assertion fails.
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(recorder.opened.size(), 1);
    // The fallback opens the file's parent folder, not the file itself.
    EXPECT_EQ(recorder.opened[0], QUrl::fromLocalFile("/tmp/exports"));
}

}  // namespace
}  // namespace quill

#include "PlatformTest.moc"
