#pragma once

#include <QString>
#include <filesystem>

namespace quill {

// The folder of the program's working files: the program's own folder when the user may write
// there (a portable or build-tree install), otherwise "quillsms" in the user's data folder,
// created when missing.
[[nodiscard]] std::filesystem::path workFolderFor(const QString& programFolder);

// The folder that holds the device backup tool (idevicebackup2) found on the PATH; empty when
// there is none.
[[nodiscard]] QString findBackupToolFolder();

// The one form of a file's path under which the same file always compares equal: absolute,
// with every symbolic link resolved. A path that does not exist is only made absolute.
[[nodiscard]] QString GetShellPath(const QString& path);

// A path as the platform's text, and back.
[[nodiscard]] inline QString toQString(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}
[[nodiscard]] inline std::filesystem::path toPath(const QString& path) {
    return std::filesystem::path(path.toStdString());
}

}  // namespace quill
