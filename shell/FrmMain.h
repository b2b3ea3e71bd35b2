#pragma once

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/BusyState.h"
#include "device/DeviceRun.h"
#include "link/BackupReader.h"
#include "platform/FileAssociation.h"
#include "platform/Settings.h"
#include "shell/FileMenu.h"
#include "shell/ProgramHelp.h"
#include "shell/ProgramNames.h"
#include "store/ConversationView.h"
#include "store/SQLiteDatabase.h"
#include "widgets/StatusLine.h"

namespace quill {

class ArchiveShelf;
class ArchiveWork;
class CopyFlow;
class MessageSearch;
class TLumScrollBox;
class TQVTButton;
class TQVTButtonSmall;
class TQuillSMSIndexPanel;
class TSkinPanel;
class TTreeViewPanel;
struct WindowMessage;

// The program's one window: borderless and skinned, moved by dragging its frame. It owns the
// state the rest of the program shares (work folder, settings, flags, the conversations) and
// shows the conversation list and the message pages.
class TFormMain : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // The folder of the working files; by default the program's folder (see workFolderFor).
        std::optional<std::filesystem::path> workFolder;
        // An INI file for the settings instead of the user's settings store.
        QString settingsFile;
        // The device connector to start; by default the one installed with an installed
        // program (libexec/quillsms/quillink), else quillink in the work folder, or beside the
        // program file when the work folder has none.
        QString connectorProgram;
        // Opens the message databases it is given read-only, leaving them and their folders as
        // they were (a developer tool looking at a user's files); by default they are the
        // program's own working copies.
        bool readOnlyDatabases = false;
        // The device backup tool to run; by default the one QUILLSMS_BACKUP_TOOL or the
        // setting "BackupTool" names, else idevicebackup2 on the PATH.
        QString backupTool;
    };

    static constexpr const char* kCaption = "morwenquilletsms";
    static constexpr const char* kClassName = "TFormMain";

    TFormMain();
    explicit TFormMain(Options options);
    ~TFormMain() override;

    // Shared state.
    std::filesystem::path WorkFolder;

    // The caption by which the window link finds this window.
    [[nodiscard]] QString Caption() const { return QString::fromLatin1(kCaption); }

    // Components.
    TQVTButtonSmall* XP_ButtonSmall1 = nullptr;  // minimise
    TQVTButtonSmall* XP_ButtonSmall2 = nullptr;  // help
    TQVTButtonSmall* XP_ButtonSmall3 = nullptr;  // close
    TSkinPanel* Notifier = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    TSkinPanel* PanelSelect = nullptr;
    TLumScrollBox* ScrollBoxForTree = nullptr;
    TQVTButton* ButtonWebSite = nullptr;
    TSkinPanel* TopPanel = nullptr;

    // The status line (widgets/StatusLine.h), which every part reports to.
    [[nodiscard]] StatusLine& Status() const { return *statusLine_; }
    // The window's busy state, which keeps the list navigation away while a device is read or
    // a view is built; the window owns it, hands it to each part, and every part holds it under
    // its own name only (common/BusyState.h).
    [[nodiscard]] BusyState& Busy() { return busy_; }

    void ReadRegistry();
    void WriteRegistry();
    // Brings the window to the front.
    void ShowFormMain();
    // A file handed over by a second start of the program.
    void OpenHandedOffFile(const QString& path);
    // Registers the archive file type with the desktop (shell/ArchiveFileType.cpp); errors are
    // logged and the registration is tried again at the next start.
    void SetAssociatedExt();
    // Does the registration; the desktop's own unless replaced (tests do).
    std::function<void(const FileTypeRegistration&)> RegisterFileType;
    // Lets the windowing system move the window with the mouse until the button is released;
    // replaceable (tests do).
    std::function<void()> StartSystemMove;
    // Lets the windowing system resize the window from the given edges with the mouse until the
    // button is released; replaceable (tests do).
    std::function<void(Qt::Edges edges)> StartSystemResize;

    // ---- The conversation view (store/ConversationView.h): the list, the pages of bubbles,
    //      the pager, the back button and the scrolling, with the conversations read ----
    [[nodiscard]] ConversationView& Conversations() { return *conversations_; }
    [[nodiscard]] const ConversationView& Conversations() const { return *conversations_; }
    // The handlers, each the view's own work.
    void SMSIndexClick(TQuillSMSIndexPanel* entry) { conversations_->OpenConversation(entry); }
    void PageButtonClick(QObject* sender) { conversations_->ShowPageOf(sender); }
    void FormMouseWheel(int wheelDelta) { conversations_->ScrollByWheel(wheelDelta); }
    void Button1OnClick() { conversations_->BackToList(); }
    // Finding things: the search field, its results, the list's order, going to a date
    // (store/MessageSearch.h).
    [[nodiscard]] MessageSearch& Search() { return *search_; }

    // ---- The File menu and the help, web and update commands (shell/FileMenu.h,
    //      shell/ProgramHelp.h) ----
    [[nodiscard]] FileMenu& Menu() { return *fileMenu_; }
    [[nodiscard]] ProgramHelp& Help() { return *help_; }
    // The title bar's "?" and File > Help: the user guide in the desktop's browser; the web
    // address and the WebSite button: the maker's home page; File > Check Update.
    void XP_ButtonSmall2Click();
    void Help1Click();
    void Label3Click();
    void ButtonWebSiteClick();
    void CheckUpdate1Click();
    // Pops the File menu up right below the "File" panel.
    void PanelSelectClick();

private:
    std::unique_ptr<ProgramHelp> help_;
    std::unique_ptr<FileMenu> fileMenu_;

public:
    // ---- The archive shelf (the device and saved-archives list, the backups on this
    //      computer, the opening of archives), archive work off the GUI thread and the copy
    //      flow (export/ArchiveShelf.h, export/ArchiveWork.h, export/CopyFlow.h) ----
    [[nodiscard]] ArchiveShelf& Shelf() { return *shelf_; }
    [[nodiscard]] ArchiveWork& Work() { return *archiveWork_; }
    [[nodiscard]] CopyFlow& Copy() { return *copy_; }
    // The handlers of the list, the File menu's archive commands and the copy options' buttons.
    void TreeViewPanelClick(TTreeViewPanel* row);
    void MenuOpenArchiveClick();
    void MenuOpenBackupFolderClick();
    void ButtonCopyOKClick();
    void ButtonCopyCancelClick();
    // Shows a file (a written text file, a listed archive) selected in the desktop's file
    // manager, calling `failed` when no file manager or folder could be opened; replaceable
    // (tests do).
    std::function<void(const QString& file, const std::function<void()>& failed)> ShowInFileManager;

private:
    // Makes the shelf, the archive work and the copy flow and wires them to the window.
    void wireArchiveShelfAndCopyFlow();
    // While the copy options are open the views behind them take no input.
    void HoldViewsForCopyOptions(bool hold);
    void RepaintAfterCopy();
    std::unique_ptr<ArchiveWork> archiveWork_;
    std::unique_ptr<ArchiveShelf> shelf_;
    std::unique_ptr<CopyFlow> copy_;
    // The window was asked to close while an archive job ran; it closes once the job is done.
    bool closeRequested_ = false;

public:
    // ---- end of the archive shelf and the copy flow ----

    // ---- The device run: the connector's reports, the backup run with its timers and tool,
    //      and the repair of earlier runs (device/DeviceRun.h) ----
    [[nodiscard]] DeviceRun& Device() { return *device_; }
    // The device run's handlers, forwarded to it: a WM_COPYDATA sent to the window through the
    // window link, one scan of the backup being written, and the backup worker's reports.
    void WMCopyData(const WindowMessage& message);
    void TimerSyncStartTimer();
    void CMSyncStart(const QString& serial);
    void CMSynvFinish(const QString& serial, int toolStatus);
    void CMSyncFailed(const QString& reason);

private:
    // Makes the device run, with its hooks into the rest of the window, and starts it.
    void wireDeviceRun();
    // The connector and the backup tool the options named, until the run is made.
    DeviceRun::Options deviceOptions_;
    std::unique_ptr<DeviceRun> device_;

public:
    // ---- end of the device run ----

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The keyboard and archives dropped onto the window (shell/WindowInput.cpp).
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildComponents();
    void FormCreate();
    void FormShow();
    void FormClose();
    void APPMousemove(Qt::MouseButtons buttons);

public:
    // Sets the window's known place on the screen from a pointer event's two positions, in the
    // native window and on the screen, when they tell of another place than the one it knows.
    void FollowWindowPlace(QPointF inWindow, QPointF onScreen);

private:
    // The archive a drop brings: its first local file whose name ends in ".orbx" (in any
    // case), or an empty text.
    [[nodiscard]] static QString DroppedArchive(const QMimeData* data);
    [[nodiscard]] bool TakesDrop(const QMimeData* data) const;
    // The archive type's icon.
    [[nodiscard]] static QImage RenderArchiveIcon(int size);
    // Moves the window with the pointer during a drag it makes itself; true when it took the
    // event.
    bool FollowOwnDrag(QEvent* event);
    // During such a drag: where the pointer holds the window, from its top-left corner.
    std::optional<QPoint> ownDragOffset_;
    // The place the drag last sent the window to, until it is seen there.
    std::optional<QPoint> ownMoveTarget_;

    // ---- The window's size (shell/WindowFrame.cpp): resized from the frame's edges and
    //      corners, maximised from the title area, its place kept with the settings ----
    // The window at its smallest is the form's size; the parts stretch from there.
    static constexpr int kMinimumWidth = 706;
    static constexpr int kMinimumHeight = 476;
    // Places every part for the window's size: the frame's controls keep their places from
    // the nearest corner, the list, the header and the message area take the extra room.
    void LayOutForSize();
    // The frame's edges that a press at `pos` resizes from; none inside or while maximised.
    [[nodiscard]] Qt::Edges FrameEdgesAt(QPoint pos) const;
    // A press on the title area (double-clicked: maximise or restore).
    [[nodiscard]] bool InTitleArea(QPoint pos) const;
    // Resizing from `edges` with the pointer during a resize the window makes itself; true
    // when it took the event.
    bool FollowOwnResize(QEvent* event);
    struct OwnResize {
        Qt::Edges edges;
        QRect start;
        QPoint pointer;
    };
    std::optional<OwnResize> ownResize_;
    // The size, place and maximised state from the settings, and back.
    void ReadWindowPlace();
    void WriteWindowPlace();
    bool placeRead_ = false;
    // ---- end of the window's size ----

    // Deletes the databases unpacked from an archive (sdbz.orb, sabz.orb) from the work folder.
    void RemoveUnpackedArchiveFiles();
    // Tells the conversation view where the files of the conversations read from `messages`
    // are (see ShowAttachmentsOf in FrmMain.cpp).
    void ShowAttachmentsOf(const std::filesystem::path& messages);
    std::filesystem::path attachmentsFolder_;
    // A backup folder's files where they lie in it: for the conversations shown next, and for
    // those on view.
    std::shared_ptr<const std::unordered_map<std::string, std::filesystem::path>> placesNext_,
        places_;
    // An encrypted backup's: the private folder its attachments are decrypted into.
    std::filesystem::path folderNext_;

    std::unique_ptr<SettingsStore> settings_;
    std::optional<std::filesystem::path> givenWorkFolder_;
    OpenMode databaseMode_ = OpenMode::CreateIfMissing;
    std::string timeSeparator_ = ":";
    QImage frame_;
    bool shownOnce_ = false;
    bool closed_ = false;
    // The left button went down on the window's own frame, not on one of its controls.
    bool pressedOnFrame_ = false;
    std::unique_ptr<StatusLine> statusLine_;
    BusyState busy_;
    // The conversation view: made by wireConversationView in FormCreate, after the status line
    // and the busy state it is given, and freed before them.
    void wireConversationView();
    std::unique_ptr<ConversationView> conversations_;
    // Made after the conversation view and freed before it: its index reads the view's store.
    std::unique_ptr<MessageSearch> search_;
};

}  // namespace quill
