#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "common/BuildInfo.h"

namespace quill {

namespace {

constexpr const char* kBackupTool = "idevicebackup2";

}  // namespace

std::optional<InstalledTree> installedTreeOf(const QString& programFolder) {
    if (programFolder.isEmpty()) return std::nullopt;
    const QString folder = QDir::cleanPath(QFileInfo(programFolder).absoluteFilePath());
    for (const char* dir : {kInstalledProgramsDir, kInstalledHelpersDir}) {
        const QString suffix = u'/' + QString::fromLatin1(dir);
        if (!folder.endsWith(suffix)) continue;
        const QString prefix = folder.chopped(suffix.size());
        const QString data = prefix + u'/' + QString::fromLatin1(kInstalledDataDir);
        if (QFileInfo(data).isDir())
            return InstalledTree{data, prefix + u'/' + QString::fromLatin1(kInstalledHelpersDir)};
    }
    return std::nullopt;
}

std::filesystem::path workFolderFor(const QString& programFolder) {
    QFileInfo program(programFolder);
    if (program.isDir() && program.isWritable() && !installedTreeOf(programFolder))
        return toPath(program.absoluteFilePath());
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                   QStringLiteral("/quillsms");
    QDir().mkpath(data);
    return toPath(data);
}

QString findBackupToolFolder() {
    QString tool = QStandardPaths::findExecutable(QString::fromUtf8(kBackupTool));
    return tool.isEmpty() ? QString() : QFileInfo(tool).absolutePath();
}

QString GetShellPath(const QString& path) {
    QFileInfo info(path);
    QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

}  // namespace quill
