#pragma once

#include <QString>
#include <filesystem>
#include <optional>

namespace quill {

// The folders of an installed tree (`cmake --install`, the Debian package): the program's own
// data (the user guide) and its helper programs (quillink).
struct InstalledTree {
    QString dataFolder;    // <prefix>/share/quillsms
    QString helperFolder;  // <prefix>/libexec/quillsms
};

// The installed tree whose program folder (<prefix>/bin) or helper folder is `programFolder`,
// told by the tree's data folder being there; nothing for a build tree or a portable folder.
[[nodiscard]] std::optional<InstalledTree> installedTreeOf(const QString& programFolder);

// The folder of the program's working files: the program's own folder when the user may write
// there (a portable or build-tree install), otherwise "quillsms" in the user's data folder,
// created when missing. An installed program always works in the user's data folder, even
// where its tree is writable (a prefix in the user's home), so nothing is written beside it.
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
