#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <string>

#include "export/HtmlExport.h"

namespace quill {

class ArchiveWork;
class MessageStore;
class SettingsStore;
class StatusLine;
class TButton2;
class TPanelOption;
class TSkinPanel;

// The copy of what is on view: the copy button in the message area's header, the copy options
// panel it opens (file type, target path, archive password) and Ok, which writes the text file,
// the web page or the archive; the export folder and type are remembered in the settings.
class CopyFlow : public QObject {
public:
    // The copy button keeps this far from the header's right edge (TButton2 places it so); its
    // face is this much wider than its caption; and it keeps this gap to the back button.
    static constexpr int kCopyButtonMargin = 10;
    static constexpr int kCopyButtonPadding = 10;
    static constexpr int kCopyButtonGap = 8;

    // What the copy flow asks of the rest of the window.
    struct Hooks {
        // The conversations on view and the one selected (SelectedPerson).
        std::function<const MessageStore&()> store;
        // The views behind the open copy options take no input while `hold`.
        std::function<void(bool hold)> holdViews;
        // Whether an iPhone's read-out is under way and has not yet found both databases.
        std::function<bool()> readOutUnfinished;
        // The right edge of the header's back button, which the copy button keeps clear of.
        std::function<int()> backButtonRight;
        // Repaints the views at once after a copy was written.
        std::function<void()> repaintAfterCopy;
        // Opens an archive into the work folder (see ArchiveShelf::UnZipORBXFile), and the
        // password of archives their user did not protect.
        std::function<bool(const QString& path, QString& password)> openArchive;
        std::function<QString()> defaultArchivePassword;
        // Reads a message database and an address book and lists their conversations.
        std::function<void(const std::filesystem::path& messages,
                           const std::filesystem::path& addressBook)>
            showDatabases;
        // The time separator of the text copy.
        std::function<std::string()> timeSeparator;
        // Shows a file selected in the desktop's file manager; `failed` when none could.
        std::function<void(const QString& file, const std::function<void()>& failed)>
            showInFileManager;
        // Where the files of the messages' attachments lie, for the web-page copy; none when
        // not given (attachments are then named, not shown).
        std::function<AttachmentResolver()> attachmentResolver;
        // The folder of attachments an archive of the working files keeps; empty: none.
        std::function<std::filesystem::path()> archiveAttachments;
        // Whether the files of the attachments on view are still being copied in (a read-out's
        // from its backup, an encrypted backup's decrypted): a copy that carries them waits.
        std::function<bool()> picturesArriving;
    };

    // `window` parents the panel and the file dialog, `header` the copy button (its caption
    // names the copy). `workFolder` is read when used.
    CopyFlow(QWidget* window, TSkinPanel* header, StatusLine& status, ArchiveWork& work,
             const std::filesystem::path& workFolder, Hooks hooks);

    // Makes the copy button (hidden) and the copy options panel with its Ok and Cancel buttons.
    void CreateCopyOptions();
    // The export folder and type from the settings, and back. A missing export folder becomes
    // the work folder's "History" folder, which is made.
    void ReadSettings(const SettingsStore& settings);
    void WriteSettings(SettingsStore& settings) const;
    // The copy options' export type from SaveType.
    void SelectExportTypeButton();

    // The copy button opens the options panel.
    void ShowCopyOptions();
    // Shows the copy button for what is now on view: the device's or a backup's conversations
    // copy as an archive or as text; an archive's only as text, so that an archive is never
    // written again from an archive.
    void OfferCopy(bool fromArchive);
    // Hides the copy button.
    void HideCopyButton();
    // Hides the copy button and the options where they show, as when nothing is on view.
    void WithdrawCopy();
    void ButtonCopyOKClick();
    void ButtonCopyCancelClick();
    // The copy options are open (shown in the window, also while the window is hidden): the
    // views stay as they are until they close.
    [[nodiscard]] bool CopyOptionsOpen() const;
    // The copy options are visible on the screen.
    [[nodiscard]] bool CopyOptionsShown() const;
    // "Copy SMS From " + the conversation's name, the name shortened with "..." so that the
    // button keeps clear of the back button and of the header's left half, where the title
    // goes; the whole caption is its tooltip.
    void SetCopyButtonCaption(const QString& name);
    // "Copy All SMS", without tooltip.
    void SetCopyAllCaption();

    // The proposed file name of a copy, without folder and extension: the cleaned conversation
    // name (for one conversation) followed by the moment as "yyyy-m-d h-m-s".
    [[nodiscard]] QString GetDefaultFileName() const;
    // The extension of SaveType: ".orbx", ".txt", ".xls", or empty for an unknown type.
    [[nodiscard]] QString GetSaveExtension() const;
    void ButtonOpenClick();
    void RadioBoxorbxClick();
    void RadioBoxtxtClick();
    void RadioBoxxlsClick();
    void RadioBoxhtmlClick();
    void CheckBoxProtectByPassClick();
    void PasswordChange();
    // The "..." file dialog: given the proposed file and the filter, returns the chosen file,
    // or an empty text when the user cancels. A QFileDialog unless replaced (tests do).
    std::function<QString(const QString& proposedFile, const QString& filter)> BrowseForFolder;

    // The export folder (ending in "/") and the export type's code.
    [[nodiscard]] const QString& SavePath() const { return savePath_; }
    [[nodiscard]] const QString& SaveType() const { return saveType_; }
    void SetSavePath(const QString& path) { savePath_ = path; }
    void SetSaveType(const QString& type) { saveType_ = type; }

    // The controls, made by CreateCopyOptions.
    [[nodiscard]] TPanelOption* PanelOption() const { return panelOption_; }
    [[nodiscard]] TButton2* ButtonCopySMS() const { return buttonCopySMS_; }
    [[nodiscard]] TButton2* ButtonCopyOK() const { return buttonCopyOK_; }
    [[nodiscard]] TButton2* ButtonCopyCancel() const { return buttonCopyCancel_; }

private:
    void HoldViewsForCopyOptions(bool hold);
    // Unticks and disables the password box and hides the password controls.
    void DisablePasswordControls();
    void chooseSaveType(const char* code);
    // Says so on the status line when the attachments on view are still being copied in.
    bool picturesArriving();
    void WriteArchiveCopy(const QString& target);
    // The web page (and its folder of pictures) of what is on view: all conversations give
    // the index and a page each.
    void WriteWebPageCopy(const QString& target);

    QWidget* window_;
    TSkinPanel* header_;
    StatusLine& status_;
    ArchiveWork& work_;
    const std::filesystem::path& workFolder_;
    Hooks hooks_;

    QString savePath_;
    QString saveType_;
    TButton2* buttonCopySMS_ = nullptr;
    TPanelOption* panelOption_ = nullptr;
    TButton2* buttonCopyOK_ = nullptr;
    TButton2* buttonCopyCancel_ = nullptr;
    // The conversations on view come from an archive: they are copied as text only.
    bool copyTextOnly_ = false;
    // Attachments the last web-page copy could not copy or convert.
    std::size_t webPageProblems_ = 0;
};

}  // namespace quill
