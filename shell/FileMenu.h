#pragma once

#include <QString>
#include <functional>

class QAction;
class QMenu;
class QWidget;

namespace quill {

// The window's File menu, popped up by the "File" panel: what opens messages, then help. Each
// item runs the command the window gives it.
class FileMenu {
public:
    struct Commands {
        std::function<void()> openArchive, openBackupFolder, help, checkUpdate;
    };
    // The menu belongs to `window`; `panel` is the "File" panel it pops up below.
    FileMenu(QWidget* window, QWidget* panel, Commands commands);

    // Pops the menu up right below the panel, wherever the window has been moved to.
    void Popup();

    QMenu* LumPopupMenuSongs = nullptr;
    QAction* MenuOpenArchive = nullptr;
    QAction* MenuOpenBackupFolder = nullptr;
    QAction* Help1 = nullptr;
    QAction* CheckUpdate1 = nullptr;

private:
    QAction* addItem(const QString& text, std::function<void()> command);
    QWidget* panel_;
};

}  // namespace quill
