// The File menu of the main window, popped up by the "File" panel.
#include <QMenu>

#include "shell/FrmMain.h"
#include "widgets/SkinPanel.h"

namespace quill {

void TFormMain::CreateFileMenu() {
    LumPopupMenuSongs = new QMenu(this);
    LumPopupMenuSongs->setObjectName(QStringLiteral("LumPopupMenuSongs"));
    // One line per item, in the order the menu shows them: what opens messages, then help.
    // It is the program's one File menu; FileMenu names it as well.
    FileMenu = LumPopupMenuSongs;
    MenuOpenArchive =
        AddFileMenuItem(QStringLiteral("Open Archive..."), &TFormMain::MenuOpenArchiveClick);
    MenuOpenBackupFolder = AddFileMenuItem(QStringLiteral("Open Backup Folder..."),
                                           &TFormMain::MenuOpenBackupFolderClick);
    LumPopupMenuSongs->addSeparator();
    Help1 = AddFileMenuItem(QStringLiteral("Help"), &TFormMain::Help1Click);
    CheckUpdate1 = AddFileMenuItem(QStringLiteral("Check Update"), &TFormMain::CheckUpdate1Click);
    PanelSelect->setCursor(Qt::PointingHandCursor);
}

QAction* TFormMain::AddFileMenuItem(const QString& text, void (TFormMain::*handler)()) {
    QAction* item = LumPopupMenuSongs->addAction(text);
    connect(item, &QAction::triggered, this, handler);
    return item;
}

void TFormMain::PanelSelectClick() {
    // Right below the panel, wherever the window has been moved to.
    LumPopupMenuSongs->popup(PanelSelect->mapToGlobal(QPoint(0, PanelSelect->height())));
}

}  // namespace quill
