#pragma once

#include <QImage>
#include <QString>

namespace quill {

// A file type as the desktop registers it: which files, what they are called, which program
// opens them.
struct FileTypeRegistration {
    QString extension;    // ".orbx"
    QString typeName;     // names the registration's own files ("QuillSMS.orbx")
    QString program;      // the program file that opens such a file, given it as its argument
    QString contentType;  // the MIME type ("application/x-qsmsorbx")
    QImage icon;          // shown for such files; none keeps the desktop's generic one
    QString displayName;  // what such a file is called ("Quillet SMS Encrypt File")
    QString programName;  // the program's name in the desktop's "Open with" lists
};

// The per-user folders of the desktop's registrations.
struct DesktopFolders {
    QString dataHome;    // $XDG_DATA_HOME, ~/.local/share by default
    QString configHome;  // $XDG_CONFIG_HOME, ~/.config by default
    [[nodiscard]] static DesktopFolders user();
};

// Registers a file type for the current user, so that opening such a file in the file manager
// starts the program with the file. On freedesktop systems: a shared-mime-info package and a
// desktop entry in the user's data folder (and an icon), each written only when its content
// differs, the desktop's databases refreshed with update-mime-database and
// update-desktop-database where they are installed, and the program made the default for the
// type (xdg-mime, or the user's mimeapps.list where xdg-mime is missing). Throws quill::Error
// at the first step that fails; the steps before it stay done.
void SetAssociatedExt(const FileTypeRegistration& type,
                      const DesktopFolders& folders = DesktopFolders::user());

// The Exec value of a desktop entry that runs `program` with one file: the program quoted by
// the desktop entry rules, so that any path works, then the file's field code.
[[nodiscard]] QString desktopExecLine(const QString& program);

}  // namespace quill
