// The File menu of the main window, popped up by the "File" panel.
#include "shell/FileMenu.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace quill {

FileMenu::FileMenu(QWidget* window, QWidget* panel, Commands commands) : panel_(panel) {
    LumPopupMenuSongs = new QMenu(window);
    LumPopupMenuSongs->setObjectName(QStringLiteral("LumPopupMenuSongs"));
    // One line per item, in the order the menu shows them.
    MenuOpenArchive = addItem(QStringLiteral("Open Archive..."), std::move(commands.openArchive));
    MenuOpenBackupFolder =
        addItem(QStringLiteral("Open Backup Folder..."), std::move(commands.openBackupFolder));
    LumPopupMenuSongs->addSeparator();
    Help1 = addItem(QStringLiteral("Help"), std::move(commands.help));
    CheckUpdate1 = addItem(QStringLiteral("Check Update"), std::move(commands.checkUpdate));
    panel_->setCursor(Qt::PointingHandCursor);
}

QAction* FileMenu::addItem(const QString& text, std::function<void()> command) {
    QAction* item = LumPopupMenuSongs->addAction(text);
    QObject::connect(item, &QAction::triggered, LumPopupMenuSongs,
                     [command = std::move(command)] { command(); });
    return item;
}

void FileMenu::Popup() {
    LumPopupMenuSongs->popup(panel_->mapToGlobal(QPoint(0, panel_->height())));
}

}  // namespace quill
