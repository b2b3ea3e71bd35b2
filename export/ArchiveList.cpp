// The window's list of the device and the saved archives: its rows, their clicks and
// menus, and the saved-archives file.
#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QResizeEvent>
#include <exception>

#include "common/BusyState.h"
#include "export/ArchiveShelf.h"
#include "export/ArchiveWork.h"
#include "export/BackupAttachmentCopy.h"
#include "export/BackupFileList.h"
#include "export/FrmBackupPass.h"
#include "export/FrmEnterPass.h"
#include "export/OrbxArchive.h"
#include "export/TreeViewByPanel.h"
#include "platform/Paths.h"
#include "widgets/Button2.h"
#include "widgets/LumScrollBox.h"
#include "widgets/QVTButtonSmall.h"
#include "widgets/SkinArt.h"
#include "widgets/StatusLine.h"

namespace quill {

namespace {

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

ArchiveShelf::ArchiveShelf(QWidget* window, TLumScrollBox* list, StatusLine& status,
                           BusyState& busy, LogSink log, const std::filesystem::path& workFolder,
                           const SettingsStore* settings, ArchiveWork& work, Hooks hooks)
    : window_(window),
      list_(list),
      status_(status),
      busy_(busy),
      log_(std::move(log)),
      workFolder_(workFolder),
      settings_(settings),
      work_(work),
      hooks_(std::move(hooks)) {}

ArchiveShelf::~ArchiveShelf() = default;

void ArchiveShelf::logError(const char* label, const std::exception& e) const {
    log_(std::string(label) + e.what());
}

void ArchiveShelf::ensureTreeParts() {
    if (!list_->widget()) {
        list_->setWidgetResizable(true);
        auto* rows = new TreeRows;
        rows->setAutoFillBackground(false);
        list_->setWidget(rows);
    }
    if (!popupMenuTreeVPiPhone_) {
        popupMenuTreeVPiPhone_ = new QMenu(window_);
        popupMenuTreeVPiPhone_->setObjectName(QStringLiteral("popupMenuTreeVPiPhone_"));
        menuEject_ = popupMenuTreeVPiPhone_->addAction(QStringLiteral("Eject"));
        connect(menuEject_, &QAction::triggered, this, &ArchiveShelf::MenuEjectClick);
    }
    if (!popupMenuTreeVPorbx_) {
        popupMenuTreeVPorbx_ = new QMenu(window_);
        popupMenuTreeVPorbx_->setObjectName(QStringLiteral("popupMenuTreeVPorbx_"));
        menuItemOpen_ = popupMenuTreeVPorbx_->addAction(QStringLiteral("Open"));
        menuItemOpen_->setVisible(false);
        menuItemRemove_ = popupMenuTreeVPorbx_->addAction(QStringLiteral("Remove"));
        menuItemOpenDirectory_ = popupMenuTreeVPorbx_->addAction(QStringLiteral("Open Directory"));
        connect(menuItemOpen_, &QAction::triggered, this, &ArchiveShelf::MenuItemOpenClick);
        connect(menuItemRemove_, &QAction::triggered, this, &ArchiveShelf::MenuItemRemoveClick);
        connect(menuItemOpenDirectory_, &QAction::triggered, this,
                &ArchiveShelf::MenuItemOpenDirectoryClick);
    }
    if (!formEnterPass_) {
        formEnterPass_ = new TFormEnterPass(window_);
        formEnterPass_->HelpFile = hooks_.helpFile();
        formEnterPass_->QVTButtonSmall3->setToolTip(hooks_.makerWebAddress);
    }
}

void ArchiveShelf::fitTreeContent() {
    int bottom = 0;
    for (const TTreeViewPanel* row : treeViewPanels_)
        bottom = std::max(bottom, row->Position * TTreeViewPanel::kRowHeight);
    list_->widget()->setMinimumHeight(bottom);
}

TTreeViewPanel* ArchiveShelf::FindTreeViewPanel(int tag) const {
    for (TTreeViewPanel* row : treeViewPanels_)
        if (row->Tag == tag) return row;
    return nullptr;
}

void ArchiveShelf::AddFixedTreeNodes() {
    ensureTreeParts();
    AddTreeViewPanel(1, 0, {}, {}, {}, QStringLiteral("Device"), 0);
    AddTreeViewPanel(2, 1, {}, {}, QStringLiteral("Your iPhone Devices"),
                     QStringLiteral("No iPhone Detected"), kDeviceRowTag);
    // The device backups found on this computer, when there are, go between the two.
    AddComputerBackupRows();
    AddTreeViewPanel(0, 0, {}, {}, {}, QStringLiteral("Backup Files"), 0);
}

TTreeViewPanel* ArchiveShelf::AddTreeViewPanel(int position, int level, const QString& password,
                                               const QString& path, const QString& hint,
                                               const QString& text, int identity) {
    try {
        ensureTreeParts();
        QWidget* content = list_->widget();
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
        row->Tag = identity == kNextArchiveNumber ? ++nodeCounter_ : identity;
        row->FilePath = path;
        row->IsHeader = false;
        row->Level = level;
        row->setFocusPolicy(Qt::TabFocus);
        row->OnMouseDown = [this](TTreeViewPanel* r, Qt::MouseButton button,
                                  Qt::KeyboardModifiers shift, int x,
                                  int y) { MouseDownTreeViewPanel(r, button, shift, x, y); };
        row->FilePassword = password;
        if (identity == kDeviceRowTag) {
            row->setIconArt(QStringLiteral("IMAGELISTPANEL"), 0);
            // The eject symbol shows only while a device is attached.
            if (hooks_.devicePresent())
                row->setStateImagesArt(QStringLiteral("IMAGELISTIPHONEPANELR"));
        } else {
            row->setIconArt(QStringLiteral("IMAGELISTPANEL"), 1);
            row->setStateImagesArt(QStringLiteral("IMAGELISTORBXPANELR"));
        }
        return row;
    } catch (const std::exception& e) {
        status_.ReportFailure("AddTreeViewPanel:", QStringLiteral("Cannot list ") + text, e);
        return nullptr;
    }
}

void ArchiveShelf::DelTreeViewPanel(int tag) {
    try {
        int removedPosition = 0;
        for (auto it = treeViewPanels_.rbegin(); it != treeViewPanels_.rend(); ++it) {
            TTreeViewPanel* row = *it;
            if (row->Tag != tag) continue;
            const std::string path = row->FilePath.toStdString();
            if (backupFileList_ && backupFileList_->Contains(path)) backupFileList_->Remove(path);
            removedPosition = row->Position;
            treeViewPanels_.erase(std::next(it).base());
            // The row may be the one whose press or menu led here: it goes once that has
            // returned, and is out of the list and out of sight at once.
            row->hide();
            row->deleteLater();
            break;
        }
        hooks_.clearView();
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
        status_.ReportFailure("DelTreeViewPanel:", QStringLiteral("Cannot remove the row"), e);
    }
}

void ArchiveShelf::ChangeDeviceRow(const QString& text, const QString& hint) {
    DelTreeViewPanel(kDeviceRowTag);
    AddTreeViewPanel(2, 1, {}, {}, hint, text, kDeviceRowTag);
}

void ArchiveShelf::TreeViewPanelClick(TTreeViewPanel* row) {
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
        if (!(hooks_.devicePresent() || !device)) return;
        if (!(!row->Showing() || (device && hooks_.devicePresent()))) return;
        if (device) {
            hooks_.offerCopy(false);
            hooks_.showDatabases(workFolder_ / "sdb.orb", workFolder_ / "sab.orb");
            status_.SetNotifierText(QStringLiteral("SMS in your iPhone"));
            for (TTreeViewPanel* other : treeViewPanels_)
                other->setShowing(other == row);
            return;
        }
        if (!QFileInfo(row->FilePath).isFile()) {
            status_.ShowFailure(QStringLiteral("The archive is gone: ") +
                                QFileInfo(row->FilePath).fileName());
            return;
        }
        QPointer<TTreeViewPanel> guard(row);
        QString password = row->FilePassword;
        const bool opened = UnZipORBXFile(row->FilePath, password);
        if (opened)
            hooks_.showDatabases(workFolder_ / std::string(kArchiveMessageFile),
                                 workFolder_ / std::string(kArchiveAddressBookFile));
        // After a success this is the password that opened the archive, so the row does not
        // ask again during this run.
        if (guard) guard->FilePassword = password;
        if (opened)
            hooks_.offerCopy(true);
        else
            hooks_.withdrawCopy();
    } catch (const std::exception& e) {
        status_.ReportFailure("TreeViewPanelClick: ", QStringLiteral("Cannot open this entry"), e);
    }
}

void ArchiveShelf::OpenTreeViewPanelByTag(int tag) {
    if (TTreeViewPanel* row = FindTreeViewPanel(tag)) TreeViewPanelClick(row);
}

void ArchiveShelf::MouseDownTreeViewPanel(TTreeViewPanel* row, Qt::MouseButton button,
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
            popupMenuTreeVPorbx_->setProperty("Tag", tag);
            popupMenuTreeVPorbx_->exec(QCursor::pos());
            // The release went to the menu; the row's pressed look ends here.
            if (guard) guard->releaseButton();
        } else if (button == Qt::RightButton) {
            TreeViewPanelClick(row);
            QMenu* menu = device ? popupMenuTreeVPiPhone_ : popupMenuTreeVPorbx_;
            menu->setProperty("Tag", tag);
            menu->exec(QCursor::pos());
        }
    } catch (const std::exception& e) {
        status_.ReportFailure("MouseDownTreeViewPanel:", QStringLiteral("Cannot open this entry"),
                              e);
    }
}

void ArchiveShelf::MenuItemOpenClick() {
    OpenTreeViewPanelByTag(popupMenuTreeVPorbx_->property("Tag").toInt());
}

void ArchiveShelf::MenuItemRemoveClick() {
    // The row and its path in the saved list go; the archive stays on disk.
    DelTreeViewPanel(popupMenuTreeVPorbx_->property("Tag").toInt());
}

void ArchiveShelf::MenuItemOpenDirectoryClick() {
    try {
        TTreeViewPanel* row = FindTreeViewPanel(popupMenuTreeVPorbx_->property("Tag").toInt());
        if (row && hooks_.showInFileManager)
            hooks_.showInFileManager(row->FilePath, [self = QPointer<ArchiveShelf>(this),
                                                     name = QFileInfo(row->FilePath).fileName()] {
                if (self)
                    self->status_.ShowFailure(QStringLiteral("No file manager could show ") + name);
            });
    } catch (const std::exception& e) {
        status_.ReportFailure(
            "MenuItemOpenDirectoryClick:", QStringLiteral("Cannot show the folder"), e);
    }
}

void ArchiveShelf::MenuEjectClick() {
    try {
        // Only the list forgets the device: nothing is sent to it, and a backup run that is
        // going on goes on. The device is present again at the device connector's next report
        // of an attached iPhone.
        if (!hooks_.devicePresent()) return;
        hooks_.forgetDevice();
        ChangeDeviceRow(QStringLiteral("No iPhone Detected"),
                        QStringLiteral("Your iPhone Devices"));
    } catch (const std::exception& e) {
        status_.ReportFailure("MenuEjectClick:", QStringLiteral("Cannot eject"), e);
    }
}

void ArchiveShelf::ReadIniFile() {
    try {
        backupFileList_ = std::make_unique<quill::BackupFileList>();
        *backupFileList_ =
            quill::BackupFileList::Load(workFolder_ / quill::BackupFileList::kFileName);
        // Rows for the surviving paths, from the last to the first; the others are dropped and
        // so are missing from the file written at shut-down.
        const std::vector<std::string> paths = backupFileList_->Paths();
        const QString password = DefaultArchivePassword();
        for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
            const QString path = QString::fromStdString(*it);
            const QFileInfo file(path);
            if (!file.isFile() || extensionOf(path) != QStringLiteral(".orbx")) {
                backupFileList_->Remove(*it);
                continue;
            }
            AddTreeViewPanel(0, 3, password, path, path, file.fileName(), kNextArchiveNumber);
        }
    } catch (const std::exception& e) {
        status_.ReportFailure("ReadIniFile:", QStringLiteral("Cannot read the saved archives"), e);
    }
}

void ArchiveShelf::WriteIniFile() {
    if (!backupFileList_) return;
    // A list that cannot be written is logged; the shut-down goes on.
    try {
        backupFileList_->Save(workFolder_ / quill::BackupFileList::kFileName);
    } catch (const std::exception& e) {
        logError("WriteIniFile:", e);
    }
    backupFileList_.reset();
}

void ArchiveShelf::OpenCommandLineArchive() {
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2 || arguments.at(1).isEmpty()) return;
    QString password = DefaultArchivePassword();
    if (UnZipORBXFile(arguments.at(1), password)) {
        hooks_.showDatabases(workFolder_ / std::string(kArchiveMessageFile),
                             workFolder_ / std::string(kArchiveAddressBookFile));
        hooks_.offerCopy(true);
    }
}

}  // namespace quill
