#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace quill {

namespace {

constexpr const char* kBackupTool = "idevicebackup2";

}  // namespace

std::filesystem::path workFolderFor(const QString& programFolder) {
    QFileInfo program(programFolder);
    if (program.isDir() && program.isWritable()) return toPath(program.absoluteFilePath());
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
