#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/LogSink.h"
#include "link/BackupReader.h"

class QAction;
class QMenu;
class QWidget;

namespace quill {

class ArchiveWork;
class BackupAttachmentCopy;
class BackupFileList;
class BusyState;
class SettingsStore;
class StatusLine;
class TFormBackupPass;
class TFormEnterPass;
class TLumScrollBox;
class TTreeViewPanel;

// The window's left-hand list: the device row, the device backups on this computer and the
// saved archives, with the rows' clicks and menus, the opening of archives and backup folders
// into the work folder, and the saved-archives file.
// Where an opened archive's attachments are restored in the work folder, beside sdbz.orb
// (a read-out's own are in "attachments", beside sdb.orb).
inline constexpr std::string_view kArchiveAttachmentsFolder = "attachmentsz";

class ArchiveShelf : public QObject {
public:
    static constexpr int kDeviceRowTag = 65689998;
    // Given as the identity of a new row, asks for the next archive number as its tag.
    static constexpr int kNextArchiveNumber = 65689999;
    // Tags of the rows of the "Backups on this computer" group: this number and up.
    static constexpr int kComputerBackupTagBase = 65690000;

    // What the shelf asks of the rest of the window.
    struct Hooks {
        // Whether an iPhone is attached, and forgetting it ("Eject").
        std::function<bool()> devicePresent;
        std::function<void()> forgetDevice;
        // Reads a message database and an address book and lists their conversations.
        std::function<void(const std::filesystem::path& messages,
                           const std::filesystem::path& addressBook)>
            showDatabases;
        // The conversations shown next are a backup folder's, whose files are read in place:
        // where they lie, by their paths in the phone (shared with the view and the copy).
        std::function<void(
            std::shared_ptr<const std::unordered_map<std::string, std::filesystem::path>>)>
            attachmentsInPlace;
        // The conversations shown next are an encrypted backup's, whose attachments are being
        // decrypted into this folder; and new files of it have arrived.
        std::function<void(const std::filesystem::path& folder)> attachmentsInFolder;
        std::function<void()> attachmentsArrived;
        // Empties the message area.
        std::function<void()> clearView;
        // Shows the copy button for what is now on view (true: an archive's), or hides it.
        std::function<void(bool fromArchive)> offerCopy;
        std::function<void()> withdrawCopy;
        // Whether the copy options are shown; what they copy must stay on view meanwhile.
        std::function<bool()> copyOptionsShown;
        // The export folder, where "Open Archive..." starts.
        std::function<QString()> savePath;
        // The help file the password prompts open.
        std::function<QString()> helpFile;
        // The window has closed (and removed its unpacked copies), or was asked to close.
        std::function<bool()> windowClosed;
        std::function<bool()> closeRequested;
        // Shows a file selected in the desktop's file manager; `failed` when none could.
        std::function<void(const QString& file, const std::function<void()>& failed)>
            showInFileManager;
        // The tooltip of the password prompt's web button.
        QString makerWebAddress;
    };

    struct ComputerBackup {
        QString folder;
        BackupDescription description;
    };

    // `window` parents the menus, prompts and dialogs; `list` is the scroll box of the rows.
    // `workFolder` is read when used (the window sets it after this is made); `settings` may
    // be null (then the default archive password and no extra backup folder).
    ArchiveShelf(QWidget* window, TLumScrollBox* list, StatusLine& status, BusyState& busy,
                 LogSink log, const std::filesystem::path& workFolder,
                 const SettingsStore* settings, ArchiveWork& work, Hooks hooks);
    ~ArchiveShelf() override;

    // The fixed rows: the "Device" header, the device row, the backups on this computer and
    // the "Backup Files" header.
    void AddFixedTreeNodes();
    // Reads the saved archives (rows for those still there) and writes them back at shut-down.
    void ReadIniFile();
    void WriteIniFile();
    // Opens an archive named on the command line.
    void OpenCommandLineArchive();

    // Adds a row to the list (position 0 or less appends it; level 0 or less makes a header)
    // and returns it; nullptr after an error, which is logged.
    TTreeViewPanel* AddTreeViewPanel(int position, int level, const QString& password,
                                     const QString& path, const QString& hint, const QString& text,
                                     int identity);
    // Removes the last row with the tag (and its path from the saved archives), empties the
    // message area and moves the rows below it up (except for the device row, which is added
    // again).
    void DelTreeViewPanel(int tag);
    // Replaces the device row by one with these texts, at its place.
    void ChangeDeviceRow(const QString& text, const QString& hint);
    // Shows a row's content: the device's working files, a backup or the row's archive.
    void TreeViewPanelClick(TTreeViewPanel* row);
    void OpenTreeViewPanelByTag(int tag);
    void MouseDownTreeViewPanel(TTreeViewPanel* row, Qt::MouseButton button,
                                Qt::KeyboardModifiers shift, int x, int y);
    void MenuItemOpenClick();
    void MenuItemRemoveClick();
    void MenuItemOpenDirectoryClick();
    // "Eject" on the device row.
    void MenuEjectClick();
    // The rows of the list, in the order they were added.
    [[nodiscard]] const std::vector<TTreeViewPanel*>& TreeViewPanels() const {
        return treeViewPanels_;
    }
    [[nodiscard]] TTreeViewPanel* FindTreeViewPanel(int tag) const;

    // Unpacks an archive's two databases into the work folder, trying `password` first and then
    // asking for one. On success `password` holds the one that opened it, and the archive's row
    // is marked as showing (added first, with the archive's path among the saved archives, when
    // the list has none). False for a missing or unreadable file or a cancelled prompt; a cancel
    // empties the message area. Never throws.
    bool UnZipORBXFile(const QString& path, QString& password);
    // The password of archives not protected by their user (a setting).
    [[nodiscard]] QString DefaultArchivePassword() const;
    // "Open Archive..." in the File menu, and an archive dropped onto the window: opened as a
    // click on its row opens it, adding the row when the list has none. Refused while busy.
    void OpenArchiveFile(const QString& path);
    void MenuOpenArchiveClick();
    // The file dialog of "Open Archive..."; an empty text when the user cancels. Replaceable
    // (tests do).
    std::function<QString()> BrowseForArchive;

    // Where device backups are looked for: the usual folder and the one the setting
    // "BackupFolder" names.
    [[nodiscard]] QStringList BackupSearchFolders() const;
    // Adds the group of the device backups found (a header and a row for each), when there are.
    void AddComputerBackupRows();
    // Reads the two databases of a backup folder into the work folder, asking for the password
    // of an encrypted one, and lists its conversations. The folder is only read. False when
    // nothing could be shown (the reason is in the status line and the log). Never throws.
    bool OpenBackupFolder(const QString& folder);
    void MenuOpenBackupFolderClick();
    // The folder dialog of "Open Backup Folder..."; an empty text when the user cancels.
    // Replaceable (tests do).
    std::function<QString()> BrowseForBackupFolder;
    // The backups the group lists, in the order of their rows.
    [[nodiscard]] const std::vector<ComputerBackup>& ComputerBackups() const {
        return computerBackups_;
    }
    // Stops the decryption of an encrypted backup's attachments under way and removes what it
    // decrypted (when something else is shown, and at the window's close); whether one is
    // under way.
    void EndBackupAttachments();
    [[nodiscard]] bool CopyingBackupAttachments() const;

    // The saved archives' paths; there from ReadIniFile to WriteIniFile, else null.
    [[nodiscard]] quill::BackupFileList* BackupFileList() const { return backupFileList_.get(); }
    // The rows' menus and their items (made with the list's first row).
    [[nodiscard]] QMenu* PopupMenuTreeVPiPhone() const { return popupMenuTreeVPiPhone_; }
    [[nodiscard]] QMenu* PopupMenuTreeVPorbx() const { return popupMenuTreeVPorbx_; }
    [[nodiscard]] QAction* MenuEject() const { return menuEject_; }
    [[nodiscard]] QAction* MenuItemRemove() const { return menuItemRemove_; }
    [[nodiscard]] QAction* MenuItemOpenDirectory() const { return menuItemOpenDirectory_; }
    // The password prompt of archives, made once and reused; null until the list is made.
    [[nodiscard]] TFormEnterPass* FormEnterPass() const { return formEnterPass_; }
    // The password prompt of encrypted backups, made once and reused; null until first needed.
    [[nodiscard]] TFormBackupPass* FormBackupPass() const { return formBackupPass_; }
    // The same prompt, made when it is not there yet.
    [[nodiscard]] TFormBackupPass& BackupPasswordPrompt();

private:
    void ensureBackupParts();
    // Makes the list's content, its menus and the password prompt when they are not there yet.
    void ensureTreeParts();
    void fitTreeContent();
    void logError(const char* label, const std::exception& e) const;

    QWidget* window_;
    TLumScrollBox* list_;
    StatusLine& status_;
    BusyState& busy_;
    LogSink log_;
    const std::filesystem::path& workFolder_;
    const SettingsStore* settings_;
    ArchiveWork& work_;
    Hooks hooks_;

    std::vector<TTreeViewPanel*> treeViewPanels_;
    int nodeCounter_ = 0;
    std::unique_ptr<quill::BackupFileList> backupFileList_;
    std::vector<ComputerBackup> computerBackups_;
    QMenu* popupMenuTreeVPiPhone_ = nullptr;
    QAction* menuEject_ = nullptr;
    QMenu* popupMenuTreeVPorbx_ = nullptr;
    QAction* menuItemOpen_ = nullptr;  // hidden
    QAction* menuItemRemove_ = nullptr;
    QAction* menuItemOpenDirectory_ = nullptr;
    TFormEnterPass* formEnterPass_ = nullptr;
    TFormBackupPass* formBackupPass_ = nullptr;
    std::unique_ptr<BackupAttachmentCopy> backupAttachments_;
};

}  // namespace quill
