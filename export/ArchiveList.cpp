// The main window's list of the device and the saved archives: its rows, their clicks and
// menus, and the saved-archives file.
#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QPointer>
#include <QResizeEvent>
#include <exception>

#include "export/FrmEnterPass.h"
#include "export/TreeViewByPanel.h"
#include "platform/Paths.h"
#include "shell/FrmMain.h"
#include "shell/LogClass.h"
#include "widgets/Button2.h"
#include "widgets/LumScrollBox.h"
#include "widgets/QVTButtonSmall.h"
#include "widgets/SkinArt.h"

namespace quill {

namespace {

void logError(const char* label, const std::exception& e) {
    TLogClass::AppendLogNoThrow(std::string(label) + e.what());
}

QImage listImage(const char* strip, int index) {
    const QImage images = loadArt(QString::fromLatin1(strip));
    const int side = images.height();
    return images.copy(index * side, 0, side, side);
}

// The extension of a path as the list checks it: from the file name's last dot to the end,
// compared exactly; empty when the name has no dot.
QString extensionOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot > slash ? path.mid(dot) : QString();
}

// The content of the list's scroll box: its rows always span its width.
class TreeRows : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        for (QObject* child : children())
            if (auto* row = qobject_cast<TTreeViewPanel*>(child))
                row->resize(width(), TTreeViewPanel::kRowHeight);
    }
};

}  // namespace

void TFormMain::ensureTreeParts() {
    if (!ScrollBoxForTree->widget()) {
        ScrollBoxForTree->setWidgetResizable(true);
        auto* rows = new TreeRows;
        rows->setAutoFillBackground(false);
        ScrollBoxForTree->setWidget(rows);
    }
    if (!PopupMenuTreeVPiPhone) {
        PopupMenuTreeVPiPhone = new QMenu(this);
        PopupMenuTreeVPiPhone->setObjectName(QStringLiteral("PopupMenuTreeVPiPhone"));
        MenuEject = PopupMenuTreeVPiPhone->addAction(QStringLiteral("Eject"));
        connect(MenuEject, &QAction::triggered, this, &TFormMain::MenuEjectClick);
    }
    if (!PopupMenuTreeVPorbx) {
        PopupMenuTreeVPorbx = new QMenu(this);
        PopupMenuTreeVPorbx->setObjectName(QStringLiteral("PopupMenuTreeVPorbx"));
        MenuItemOpen = PopupMenuTreeVPorbx->addAction(QStringLiteral("Open"));
        MenuItemOpen->setVisible(false);
        MenuItemRemove = PopupMenuTreeVPorbx->addAction(QStringLiteral("Remove"));
        MenuItemOpenDirectory = PopupMenuTreeVPorbx->addAction(QStringLiteral("Open Directory"));
        connect(MenuItemOpen, &QAction::triggered, this, &TFormMain::MenuItemOpenClick);
        connect(MenuItemRemove, &QAction::triggered, this, &TFormMain::MenuItemRemoveClick);
        connect(MenuItemOpenDirectory, &QAction::triggered, this,
                &TFormMain::MenuItemOpenDirectoryClick);
    }
    if (!FormEnterPass) {
        FormEnterPass = new TFormEnterPass(this);
        FormEnterPass->HelpFile = HelpFile();
        FormEnterPass->QVTButtonSmall3->setToolTip(QString::fromLatin1(kMakerWebAddress));
    }
}

void TFormMain::fitTreeContent() {
    int bottom = 0;
    for (const TTreeViewPanel* row : treeViewPanels_)
        bottom = std::max(bottom, row->Position * TTreeViewPanel::kRowHeight);
    ScrollBoxForTree->widget()->setMinimumHeight(bottom);
}

TTreeViewPanel* TFormMain::FindTreeViewPanel(int tag) const {
    for (TTreeViewPanel* row : treeViewPanels_)
        if (row->Tag == tag) return row;
    return nullptr;
}

void TFormMain::AddFixedTreeNodes() {
    ensureTreeParts();
    AddTreeViewPanel(1, 0, {}, {}, {}, QStringLiteral("Device"), 0);
    AddTreeViewPanel(2, 1, {}, {}, QStringLiteral("Your iPhone Devices"),
                     QStringLiteral("No iPhone Detected"), kDeviceRowTag);
    // The device backups found on this computer, when there are, go between the two.
    AddComputerBackupRows();
    AddTreeViewPanel(0, 0, {}, {}, {}, QStringLiteral("Backup Files"), 0);
}

TTreeViewPanel* TFormMain::AddTreeViewPanel(int position, int level, const QString& password,
                                            const QString& path, const QString& hint,
                                            const QString& text, int identity) {
    try {
        ensureTreeParts();
        QWidget* content = ScrollBoxForTree->widget();
        auto* row = new TTreeViewPanel(content);
        row->resize(content->width(), TTreeViewPanel::kRowHeight);
        row->setToolTip(hint);
        row->setDisplayText(text);
        treeViewPanels_.push_back(row);
        if (position <= 0) position = int(treeViewPanels_.size());
        row->Position = position;
        row->move(0, (position - 1) * TTreeViewPanel::kRowHeight);
        row->show();
        fitTreeContent();
        if (level <= 0) {
            row->IsHeader = true;
            row->Level = 0;
            return row;
        }
        row->Tag = identity == kNextArchiveNumber ? ++NodeCounter : identity;
        row->FilePath = path;
        row->IsHeader = false;
        row->Level = level;
        row->setFocusPolicy(Qt::TabFocus);
        row->OnMouseDown = [this](TTreeViewPanel* r, Qt::MouseButton button,
                                  Qt::KeyboardModifiers shift, int x,
                                  int y) { MouseDownTreeViewPanel(r, button, shift, x, y); };
        row->FilePassword = password;
        if (identity == kDeviceRowTag) {
            row->setIcon(listImage("IMAGELISTPANEL", 0));
            // The eject symbol shows only while a device is attached.
            if (Device().DevicePresent())
                row->setStateImages(loadArt(QStringLiteral("IMAGELISTIPHONEPANELR")));
        } else {
            row->setIcon(listImage("IMAGELISTPANEL", 1));
            row->setStateImages(loadArt(QStringLiteral("IMAGELISTORBXPANELR")));
        }
        return row;
    } catch (const std::exception& e) {
        ReportFailure("AddTreeViewPanel:", QStringLiteral("Cannot list ") + text, e);
        return nullptr;
    }
}

void TFormMain::DelTreeViewPanel(int tag) {
    try {
        int removedPosition = 0;
        for (auto it = treeViewPanels_.rbegin(); it != treeViewPanels_.rend(); ++it) {
            TTreeViewPanel* row = *it;
            if (row->Tag != tag) continue;
            const std::string path = row->FilePath.toStdString();
            if (BackupFileList && BackupFileList->Contains(path)) BackupFileList->Remove(path);
            removedPosition = row->Position;
            treeViewPanels_.erase(std::next(it).base());
            // The row may be the one whose press or menu led here: it goes once that has
            // returned, and is out of the list and out of sight at once.
            row->hide();
            row->deleteLater();
            break;
        }
        conversations_->FreeBasePanelComponent();
        conversations_->FreeNewBasePanelComponent();
        // The device row is added again at once at its place; no other row moves for it. When
        // no row had the tag, nothing moves either.
        if (tag != kDeviceRowTag && removedPosition > 0) {
            for (TTreeViewPanel* row : treeViewPanels_) {
                if (row->Position <= removedPosition) continue;
                row->Position -= 1;
                row->move(0, (row->Position - 1) * TTreeViewPanel::kRowHeight);
            }
        }
        fitTreeContent();
    } catch (const std::exception& e) {
        ReportFailure("DelTreeViewPanel:", QStringLiteral("Cannot remove the row"), e);
    }
}

void TFormMain::ChangeDeviceRow(const QString& text, const QString& hint) {
    DelTreeViewPanel(kDeviceRowTag);
    AddTreeViewPanel(2, 1, {}, {}, hint, text, kDeviceRowTag);
}

void TFormMain::TreeViewPanelClick(TTreeViewPanel* row) {
    try {
        if (busy_.IsBusy() || !row) return;
        if (row->Tag >= kComputerBackupTagBase) {
            // A device backup on this computer that does not show yet.
            if (!row->Showing()) OpenBackupFolder(row->FilePath);
            return;
        }
        const bool device = row->Tag == kDeviceRowTag;
        // An archive row that already shows does nothing; the device row can be clicked
        // again while a device is attached, which reads its working files anew.
        if (!(Device().DevicePresent() || !device)) return;
        if (!(!row->Showing() || (device && Device().DevicePresent()))) return;
        if (device) {
            OfferCopy(false);
            conversations_->GenerateSMSIndexPanel(WorkFolder / "sdb.orb", WorkFolder / "sab.orb");
            SetNotifierText(QStringLiteral("SMS in your iPhone"));
            for (TTreeViewPanel* other : treeViewPanels_)
                other->setShowing(other == row);
            return;
        }
        if (!QFileInfo(row->FilePath).isFile()) {
            ShowFailure(QStringLiteral("The archive is gone: ") +
                        QFileInfo(row->FilePath).fileName());
            return;
        }
        QPointer<TTreeViewPanel> guard(row);
        QString password = row->FilePassword;
        const bool opened = UnZipORBXFile(row->FilePath, password);
        if (opened)
            conversations_->GenerateSMSIndexPanel(
                WorkFolder / std::string(kArchiveMessageFile),
                WorkFolder / std::string(kArchiveAddressBookFile));
        // After a success this is the password that opened the archive, so the row does not
        // ask again during this run.
        if (guard) guard->FilePassword = password;
        if (opened)
            OfferCopy(true);
        else
            ButtonCopySMS->hide();
    } catch (const std::exception& e) {
        ReportFailure("TreeViewPanelClick: ", QStringLiteral("Cannot open this entry"), e);
    }
}

void TFormMain::OpenTreeViewPanelByTag(int tag) {
    if (TTreeViewPanel* row = FindTreeViewPanel(tag)) TreeViewPanelClick(row);
}

void TFormMain::MouseDownTreeViewPanel(TTreeViewPanel* row, Qt::MouseButton button,
                                       Qt::KeyboardModifiers, int, int) {
    try {
        if (busy_.IsBusy() || !row) return;
        ensureTreeParts();
        QPointer<TTreeViewPanel> guard(row);
        const bool device = row->Tag == kDeviceRowTag;
        const int tag = row->Tag;
        if (button == Qt::LeftButton) {
            TreeViewPanelClick(row);
            if (!guard || !guard->ButtonPressed()) return;
            if (device) {
                MenuEjectClick();
                return;
            }
            PopupMenuTreeVPorbx->setProperty("Tag", tag);
            PopupMenuTreeVPorbx->exec(QCursor::pos());
            // The release went to the menu; the row's pressed look ends here.
            if (guard) guard->releaseButton();
        } else if (button == Qt::RightButton) {
            TreeViewPanelClick(row);
            QMenu* menu = device ? PopupMenuTreeVPiPhone : PopupMenuTreeVPorbx;
            menu->setProperty("Tag", tag);
            menu->exec(QCursor::pos());
        }
    } catch (const std::exception& e) {
        ReportFailure("MouseDownTreeViewPanel:", QStringLiteral("Cannot open this entry"), e);
    }
}

void TFormMain::MenuItemOpenClick() {
    OpenTreeViewPanelByTag(PopupMenuTreeVPorbx->property("Tag").toInt());
}

void TFormMain::MenuItemRemoveClick() {
    // The row and its path in the saved list go; the archive stays on disk.
    DelTreeViewPanel(PopupMenuTreeVPorbx->property("Tag").toInt());
}

void TFormMain::MenuItemOpenDirectoryClick() {
    try {
        TTreeViewPanel* row = FindTreeViewPanel(PopupMenuTreeVPorbx->property("Tag").toInt());
        if (row && ShowInFileManager)
            ShowInFileManager(row->FilePath, [self = QPointer<TFormMain>(this),
                                              name = QFileInfo(row->FilePath).fileName()] {
                if (self) self->ShowFailure(QStringLiteral("No file manager could show ") + name);
            });
    } catch (const std::exception& e) {
        ReportFailure("MenuItemOpenDirectoryClick:", QStringLiteral("Cannot show the folder"), e);
    }
}

void TFormMain::MenuEjectClick() {
    try {
        // Only the list forgets the device: nothing is sent to it, and a backup run that is
        // going on goes on. DevicePresent is set by the device connector's report of an
        // attached iPhone.
        if (!Device().DevicePresent()) return;
        Device().SetDevicePresent(false);
        ChangeDeviceRow(QStringLiteral("No iPhone Detected"),
                        QStringLiteral("Your iPhone Devices"));
    } catch (const std::exception& e) {
        ReportFailure("MenuEjectClick:", QStringLiteral("Cannot eject"), e);
    }
}

void TFormMain::ReadIniFile() {
    try {
        BackupFileList = std::make_unique<quill::BackupFileList>();
        *BackupFileList =
            quill::BackupFileList::Load(WorkFolder / quill::BackupFileList::kFileName);
        // Rows for the surviving paths, from the last to the first; the others are dropped and
        // so are missing from the file written at shut-down.
        const std::vector<std::string> paths = BackupFileList->Paths();
        const QString password = DefaultArchivePassword();
        for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
            const QString path = QString::fromStdString(*it);
            const QFileInfo file(path);
            if (!file.isFile() || extensionOf(path) != QStringLiteral(".orbx")) {
                BackupFileList->Remove(*it);
                continue;
            }
            AddTreeViewPanel(0, 3, password, path, path, file.fileName(), kNextArchiveNumber);
        }
    } catch (const std::exception& e) {
        ReportFailure("ReadIniFile:", QStringLiteral("Cannot read the saved archives"), e);
    }
}

void TFormMain::WriteIniFile() {
    if (!BackupFileList) return;
    // A list that cannot be written is logged; the shut-down goes on.
    try {
        BackupFileList->Save(WorkFolder / quill::BackupFileList::kFileName);
    } catch (const std::exception& e) {
        logError("WriteIniFile:", e);
    }
    BackupFileList.reset();
}

void TFormMain::OpenCommandLineArchive() {
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2 || arguments.at(1).isEmpty()) return;
    QString password = DefaultArchivePassword();
    if (UnZipORBXFile(arguments.at(1), password)) {
        conversations_->GenerateSMSIndexPanel(WorkFolder / std::string(kArchiveMessageFile),
                                              WorkFolder / std::string(kArchiveAddressBookFile));
        OfferCopy(true);
    }
}

}  // namespace quill
