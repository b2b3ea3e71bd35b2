#pragma once

#include <QAbstractSlider>
#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/BusyState.h"
#include "link/BackupIndex.h"
#include "link/BackupReader.h"
#include "link/BackupRunLock.h"
#include "platform/FileAssociation.h"
#include "platform/Settings.h"
#include "shell/BuildInfo.h"
#include "shell/EarlierRuns.h"
#include "store/MessageStore.h"
#include "store/SQLiteDatabase.h"
#include "widgets/StatusLine.h"

namespace quill {

class ArchiveShelf;
class ArchiveWork;
class CopyFlow;
class FolderWatch;
class TButton1;
class TLumScrollBox;
class TQVTButton;
class TQVTButtonList;
class TQVTButtonSmall;
class TQuillSMSIndexPanel;
class TSkinPanel;
class TSyncThread;
class TTreeViewPanel;
class WindowLinkReceiver;
struct WindowMessage;

// The program's one window: borderless and skinned, moved by dragging its frame. It owns the
// state the rest of the program shares (work folder, settings, flags, the backup index, the
// conversations) and shows the conversation list and the message pages.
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
    static constexpr const char* kProductName = "Morwen Quillet SMS";
    // The program's name on the desktop (task bar, "Open with" lists).
    static constexpr const char* kApplicationTitle = "Morwen iPhone SMS";
    static constexpr const char* kArchiveContentType = "application/x-qsmsorbx";
    static constexpr const char* kMakerWebAddress = kMakerHost;
    static constexpr int kStatusLimit = StatusLine::kStatusLimit;

    TFormMain();
    explicit TFormMain(Options options);
    ~TFormMain() override;

    // Shared state.
    std::filesystem::path WorkFolder;
    QString BackupToolFolder;
    bool DevicePresent = false;
    bool BackupMovedAside = false;
    QString DeviceBackupFolder;
    QString BackupSerial;
    std::unique_ptr<BackupIndex> BackupIndexList;
    MessageStore Store;  // contact maps, ConversationIndex, MessageLists, SelectedPerson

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
    QWidget* BasePanelParent = nullptr;
    TLumScrollBox* BasePanel = nullptr;
    QTimer* TimerSyncStart = nullptr;
    TButton1* ButtonMessages = nullptr;

    // The status line (widgets/StatusLine.h); the window's own code reaches it through these.
    [[nodiscard]] StatusLine& Status() { return *statusLine_; }
    void SetNotifierText(const QString& text) { statusLine_->SetNotifierText(text); }
    [[nodiscard]] QString NotifierText() const { return statusLine_->NotifierText(); }
    void ShowOutcome(const QString& text, const QString& detail = {}) {
        statusLine_->ShowOutcome(text, detail);
    }
    void ReportFailure(const char* label, const QString& what, const std::exception& e) {
        statusLine_->ReportFailure(label, what, e);
    }
    void ReportFailure(const char* label, const QString& what, const std::string& reason) {
        statusLine_->ReportFailure(label, what, reason);
    }
    void ShowFailure(const QString& text) { statusLine_->ShowFailure(text); }
    void ClearFailureNotice(const QString& text) { statusLine_->ClearFailureNotice(text); }
    // The window's busy state, which keeps the list navigation away while a device is read or
    // a view is built; the window owns it and every kind of work holds it under its own name
    // (common/BusyState.h).
    [[nodiscard]] BusyState& Busy() { return busy_; }
    [[nodiscard]] const BusyState& Busy() const { return busy_; }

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
    // The archive type's icon.
    [[nodiscard]] static QImage RenderArchiveIcon(int size);
    // Lets the windowing system move the window with the mouse until the button is released;
    // replaceable (tests do).
    std::function<void()> StartSystemMove;

    // Reads a message database and an address book into the conversations and lists them.
    void GenerateSMSIndexPanel(const std::filesystem::path& messagePath,
                               const std::filesystem::path& addressBookPath);
    // Opens the conversation of a list entry as pages of bubbles.
    void SMSIndexClick(TQuillSMSIndexPanel* entry);
    // Shows the page of a page button.
    void PageButtonClick(QObject* sender);
    // Shows page k (from 0) of the conversation on view and marks it in the pager.
    void ShowMessagePage(int k);
    // The pager below the message area for `pages` pages with page `current` (from 0) on view:
    // a numbered button per page for a few pages, otherwise first, previous, "k / n", next and
    // last. Only the pager changes; the pages are those the conversation built.
    void ShowPager(int pages, int current);
    // Scrolls the visible page one line; only the sign of the delta counts.
    void FormMouseWheel(int wheelDelta);
    // Back from a conversation to the list; refused while Busy.
    void Button1OnClick();
    // Frees every bubble and list entry of the first page.
    void FreeBasePanelComponent();
    // Frees the extra pages (with their bubbles) and the page buttons.
    void FreeNewBasePanelComponent();
    // Scrolls the visible page (the list or a page of bubbles) as a scroll key does: one line,
    // one page, or to either end (shell/WindowInput.cpp).
    void ScrollVisiblePage(QAbstractSlider::SliderAction action);
    // The archive a drop brings: its first local file whose name ends in ".orbx" (in any
    // case), or an empty text.
    [[nodiscard]] static QString DroppedArchive(const QMimeData* data);
    [[nodiscard]] bool TakesDrop(const QMimeData* data) const;

    // ---- The File menu and the help, web and update commands (shell/FileMenu.cpp,
    //      shell/HelpCommands.cpp) ----
    // Kinds of OpenWebPage.
    static constexpr int kHomePage = 0;
    static constexpr int kHowToPage = 2;
    static constexpr const char* kHelpFileName = "quillet.chm";
    // The user guide that ships with the program (beside it, or in an installed tree's data
    // folder), opened where there is no help file.
    static constexpr const char* kUserGuideName = "quillsms-help.html";

    QMenu* LumPopupMenuSongs = nullptr;  // the File menu, opened by PanelSelect
    QAction* Help1 = nullptr;
    QAction* CheckUpdate1 = nullptr;
    // Hands an address (a web page, a local file) to the desktop's default handler, never to a
    // command line; QDesktopServices unless replaced (tests do).
    std::function<bool(const QUrl&)> OpenUrl;

    // Opens a page of the maker's web site: kHomePage or kHowToPage. False when no handler
    // could be started.
    bool OpenWebPage(int kind);
    [[nodiscard]] static QUrl WebPageUrl(int kind);
    // The update check: the update page with the program version's digits.
    [[nodiscard]] static QUrl UpdateCheckUrl();
    // The user guide beside the program (or in an installed tree's data folder), or the help file
    // of the work folder without one.
    [[nodiscard]] QString HelpFile() const;
    // File > Help and the title bar's "?": the user guide in the desktop's browser.
    void XP_ButtonSmall2Click();
    void Help1Click();
    void Label3Click();
    void ButtonWebSiteClick();
    void CheckUpdate1Click();
    // Pops the File menu up right below the "File" panel.
    void PanelSelectClick();

private:
    void SayNoBrowser();
    // Builds the File menu; each item is one line there.
    void CreateFileMenu();
    QAction* AddFileMenuItem(const QString& text, void (TFormMain::*handler)());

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
    // The File menu (the same as LumPopupMenuSongs), with "Open Archive..." and "Open Backup
    // Folder...".
    QMenu* FileMenu = nullptr;
    QAction* MenuOpenArchive = nullptr;
    QAction* MenuOpenBackupFolder = nullptr;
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

    // ---- The device link: the connector's reports and a second start's hand-off
    //      (shell/DeviceLink.cpp) ----
    static constexpr const char* kConnectorClass = "quilletsmsconnecter";
    // A WM_COPYDATA sent to the window through the window link.
    void WMCopyData(const WindowMessage& message);
    // A serial reported while a device is present: starts a backup run for it.
    void StartBackupRun(const QString& serial);
    // The connector program FormCreate starts.
    [[nodiscard]] QString ConnectorProgram() const;

private:
    // Starts the connector; ConnectorEnded starts it again when it dies (logged, at most a few
    // times a minute).
    void LaunchConnector();
    void ConnectorEnded(int exitCode, QProcess::ExitStatus status);
    std::unique_ptr<WindowLinkReceiver> linkReceiver_;
    QString connectorProgram_;
    QProcess* connectorProcess_ = nullptr;
    bool connectorClosing_ = false;
    QElapsedTimer connectorClock_;
    std::deque<qint64> connectorStartTimes_;

public:
    // ---- end of the device link ----

    // ---- The backup run: the device's backup written by the backup tool, its databases read
    //      while it is written, the user's earlier backup set aside and put back
    //      (shell/BackupRun.cpp) ----
    // How long a device may be gone during a run before its tool is ended.
    int DeviceGoneTimeoutMs = 30000;
    // How long a tool that is asked to end gets before it is killed.
    int ToolStopGraceMs = 5000;
    QTimer* TimerDeviceGone = nullptr;
    // The runs a killed program left behind, put right at the start or once their tools have
    // ended (shell/EarlierRuns.h).
    [[nodiscard]] EarlierRuns& EarlierRunWatch();

    // The backup tool program; BackupToolFolder is its folder.
    [[nodiscard]] QString BackupToolProgram() const { return backupToolProgram_; }
    // Where the device backups live: the application-data folder's MobileSync/Backup.
    [[nodiscard]] static QString DeviceBackupRoot();
    // Whether a backup run is going on (its worker has not reported its end yet).
    [[nodiscard]] bool BackupRunning() const { return runActive_; }
    // The worker's reports, each handled on the window's thread while the worker waits.
    void CMSyncStart(const QString& serial);
    void CMSynvFinish(const QString& serial, int toolStatus);
    void CMSyncFailed(const QString& reason);
    void SyncProgress(int percent);
    // The tool's process group, before CMSyncStart; its last words, before CMSynvFinish.
    void NoteToolGroup(long group);
    void NoteToolSaid(const QString& line);
    // One scan of the backup being written.
    void TimerSyncStartTimer();
    // Removes a backup folder the run's tool wrote, whole (see link/BackupRun.h).
    bool DeleteBackupFolder(const QString& folder);

private:
    // Joins the scan timer, makes the device-gone timer and repairs interrupted runs.
    void PrepareBackupRuns();
    void ChooseBackupTool();
    void TimerDeviceGoneTimer();
    // The device's attach and detach as they bear on a run. A "2" waits briefly for the serial
    // of the departed device that follows it; only the run's own device's departure (or one the
    // sender does not name) starts the device-gone timer.
    void NoteDeviceAttached();
    void NoteDeviceDetached();
    void NoteDetachedSerial(const QString& serial);
    void DeviceLeft();
    // Puts the set-aside earlier backup back once the run's own backup is gone.
    void RestoreEarlierBackup(bool toolRan);
    // The device row as it is when no read-out is under way.
    void RestDeviceRow();
    // Whether the disk of the backups filled up during the run (by the tool's words or the
    // disk's free space).
    [[nodiscard]] bool DiskFullAfterRun() const;
    // Ends a running backup when the window closes: the tool is ended and the earlier backup is
    // put back before the window goes.
    void EndBackupRunForClose();
    // Both databases are in the work folder: the device row turns to "iPhone" and shows them.
    void BackupRunFoundDatabases();
    // Reads the databases of the run's complete backup of a device that encrypts its backups,
    // asking for its password.
    void ReadEncryptedRunBackup();
    QString backupToolProgram_;
    QString givenBackupTool_;
    QPointer<TSyncThread> syncThread_;
    // The running run's lock and record.
    std::unique_ptr<BackupRunLock> runLock_;
    RunRecord runRecord_;
    QString runToolSaid_;
    std::unique_ptr<EarlierRuns> earlierRuns_;
    // Scans the run's backup folder as soon as a file in it is complete, between the timer's
    // scans.
    FolderWatch* runWatch_ = nullptr;
    // A device's serial whose run waits for an earlier run's tool to end.
    QString waitingSerial_;
    bool runActive_ = false;
    bool runFoundDatabases_ = false;
    bool runEncrypted_ = false;
    bool deviceAttached_ = false;
    // The serial of the iPhone reported last; a "2" waiting for its serial.
    QString attachedSerial_;
    bool detachPending_ = false;
    QTimer* TimerDetachSerial = nullptr;
    bool promptingInRun_ = false;

public:
    // ---- end of the backup run ----

    // The content widget of a page (the first page or an extra one), which holds its entries
    // and bubbles.
    [[nodiscard]] static QWidget* pageContent(TLumScrollBox* page);
    [[nodiscard]] const std::vector<QPointer<TLumScrollBox>>& extraPages() const {
        return extraPages_;
    }
    [[nodiscard]] const std::vector<QPointer<TQVTButtonList>>& pageButtons() const {
        return pageButtons_;
    }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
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
    // Moves the window with the pointer during a drag it makes itself; true when it took the
    // event.
    bool FollowOwnDrag(QEvent* event);
    // During such a drag: where the pointer holds the window, from its top-left corner.
    std::optional<QPoint> ownDragOffset_;
    // The place the drag last sent the window to, until it is seen there.
    std::optional<QPoint> ownMoveTarget_;

    // Places that the device link fills in.
    void StartConnector();  // starts the device connector
    void CloseConnector();  // stops the device connector
    // Deletes the databases unpacked from an archive (sdbz.orb, sabz.orb) from the work folder.
    void RemoveUnpackedArchiveFiles();

    void ListConversations();
    TLumScrollBox* createExtraPage(int number);
    void createPageButtons(int pages);
    static void fitPageContent(TLumScrollBox* page);
    TLumScrollBox* visiblePage() const;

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
    // Counts the clearings of the message area, so that a conversation still being built
    // notices when its pages were freed under it.
    unsigned viewGeneration_ = 0;
    std::vector<QPointer<TLumScrollBox>> extraPages_;
    std::vector<QPointer<TQVTButtonList>> pageButtons_;
    // Where the list stood when a conversation was opened from it, and that conversation's key:
    // going back returns there.
    int listScrollValue_ = 0;
    // The pages of the conversation on view and the one shown (from 0).
    int pageCount_ = 0;
    int currentPage_ = 0;
    QByteArray openedEntryKey_;
};

}  // namespace quill
