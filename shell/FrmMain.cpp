#include "shell/FrmMain.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>
#include <QWindow>
#include <ctime>
#include <exception>

#include "export/ArchiveShelf.h"
#include "export/ArchiveWork.h"
#include "export/BackupAttachmentCopy.h"
#include "export/CopyFlow.h"
#include "export/FrmBackupPass.h"
#include "export/OrbxArchive.h"
#include "link/BackupReader.h"
#include "platform/FileManager.h"
#include "platform/Paths.h"
#include "platform/WindowLink.h"
#include "shell/LogClass.h"
#include "shell/WindowAccessibility.h"
#include "shell/WindowPlace.h"
#include "store/AttachmentSources.h"
#include "store/DateText.h"
#include "store/MessageSearch.h"
#include "widgets/Button2.h"
#include "widgets/LumImage.h"
#include "widgets/LumScrollBox.h"
#include "widgets/QVTButton.h"
#include "widgets/QVTButtonList.h"
#include "widgets/QVTButtonSmall.h"
#include "widgets/SkinArt.h"
#include "widgets/SkinFonts.h"
#include "widgets/SkinPanel.h"
#include "widgets/WheelTurn.h"

namespace quill {

namespace {

const QColor kStatusYellow{245, 255, 91};
const QColor kListColour{209, 215, 226};

void logError(const char* label, const std::exception& e) {
    TLogClass::AppendLogNoThrow(std::string(label) + e.what());
}

TQVTButtonSmall* titleButton(QWidget* parent, int left, const char* glyph, const QString& hint) {
    auto* button = new TQVTButtonSmall(parent);
    button->setGeometry(left, 10, 18, 18);
    button->setPictureArt(QString::fromLatin1(glyph));
    button->setPicTransColor(kGlyphTransparent);
    button->setPicTrans(true);
    button->setToolTip(hint);
    return button;
}

// A picture of the frame, drawn from its art at the device pixels of the screen it is on.
class FramePicture : public TLumImage {
public:
    using TLumImage::TLumImage;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(0, 0, loadArt(objectName(), devicePixelRatioF()));
    }
};

// A picture of the frame laid over a control, named after its art; clicks go through to what
// lies below.
void framePicture(QWidget* parent, const char* name, int left, int top) {
    auto* image = new FramePicture(parent);
    image->setObjectName(QString::fromLatin1(name));
    const QImage art = loadArt(QString::fromLatin1(name));
    image->setGeometry(left, top, art.width(), art.height());
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
}

}  // namespace

TFormMain::TFormMain() : TFormMain(Options{}) {}

TFormMain::TFormMain(Options options)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      givenWorkFolder_(std::move(options.workFolder)),
      databaseMode_(options.readOnlyDatabases ? OpenMode::ReadOnly : OpenMode::CreateIfMissing) {
    // Not every windowing system lets a program move its window; then it stays put.
    StartSystemMove = [this] {
        QWindow* window = windowHandle();
        if (!window) return;
        // An X11 window manager handed the move does not always see the button come up (the
        // toolkit's input extension keeps the release) and goes on moving the window after the
        // drag: there the window follows the pointer itself, from the pointer's real place.
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            ownDragOffset_ = QCursor::pos() - window->position();
            return;
        }
        window->startSystemMove();
    };
    // The same for a resize: on X11 and without a windowing system the window follows the
    // pointer itself (FollowOwnResize), elsewhere the windowing system resizes it.
    StartSystemResize = [this](Qt::Edges edges) {
        QWindow* window = windowHandle();
        if (!window) return;
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("xcb") || platform == QLatin1String("offscreen")) {
            ownResize_ = OwnResize{edges, geometry(), QCursor::pos()};
            return;
        }
        if (!window->startSystemResize(edges))
            ownResize_ = OwnResize{edges, geometry(), QCursor::pos()};
    };
    deviceOptions_.connectorProgram = std::move(options.connectorProgram);
    deviceOptions_.backupTool = std::move(options.backupTool);
    RegisterFileType = [](const FileTypeRegistration& type) { quill::SetAssociatedExt(type); };
    // The skinned controls tell a screen reader what they are.
    installSkinAccessibility();
    try {
        setObjectName(QStringLiteral("FormMain"));
        // The task bar shows the program's title; the caption the link finds it by is its own.
        setWindowTitle(QString::fromLatin1(kApplicationTitle));
        settings_ = options.settingsFile.isEmpty()
                        ? std::make_unique<SettingsStore>()
                        : std::make_unique<SettingsStore>(options.settingsFile);
        TLogClass::SetWorkFolderSource([this] { return WorkFolder; });
        buildComponents();
        wireArchiveShelfAndCopyFlow();
        ReadRegistry();
        // Copies left by a run that ended without closing.
        RemoveUnpackedArchiveFiles();
    } catch (const std::exception& e) {
        logError("FormCreate:", e);
    }
    FormCreate();
}

TFormMain::~TFormMain() {
    try {
        // Asked to close during archive work, the program was ended before the window could:
        // it closes now, its settings and lists saved all the same.
        if (closeRequested_) FormClose();
    } catch (const std::exception& e) {
        TLogClass::AppendLogNoThrow(e.what());
    }
    // A window freed without a close still ends its backup run, reading nothing more, and a
    // connector still running is ended with its process object.
    closed_ = true;
    device_.reset();
    try {
        // The log must not ask a window that is gone for its folder.
        TLogClass::SetWorkFolderSource([folder = WorkFolder] { return folder; });
        // The search goes first: its index is read from the conversations.
        search_.reset();
        // Frees the bubbles, the entries, the pages and the conversations read.
        conversations_.reset();
    } catch (const std::exception& e) {
        TLogClass::AppendLogNoThrow(e.what());
    }
}

void TFormMain::buildComponents() {
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(defaultControlFont());
    setGeometry(0, 0, 706, 544);

    XP_ButtonSmall1 = titleButton(this, 616, "GLYPHMINIMIZE", QStringLiteral("Minimize"));
    XP_ButtonSmall2 = titleButton(this, 640, "GLYPHHELP", QString::fromLatin1(kMakerWebAddress));
    XP_ButtonSmall3 = titleButton(this, 664, "GLYPHCLOSE", QStringLiteral("Close"));
    connect(XP_ButtonSmall1, &TQVTButtonSmall::clicked, this, [this] { showMinimized(); });
    connect(XP_ButtonSmall3, &TQVTButtonSmall::clicked, this, [this] { close(); });
    connect(XP_ButtonSmall2, &TQVTButtonSmall::clicked, this, &TFormMain::XP_ButtonSmall2Click);

    Notifier = new TSkinPanel(this);
    Notifier->setObjectName(QStringLiteral("Notifier"));
    Notifier->setGeometry(241, 4, 256, 20);
    Notifier->setColours(QColor(30, 32, 41), QColor(30, 32, 41), QColor(22, 24, 31));
    Notifier->setTextColour(kStatusYellow);
    Notifier->setFont(defaultControlFont(true));
    Notifier->setFocusPolicy(Qt::ClickFocus);
    Notifier->setCaption(QStringLiteral("Waiting For iPhone"));
    statusLine_ = std::make_unique<StatusLine>(
        Notifier, [](const std::string& entry) { TLogClass::AppendLogNoThrow(entry); });

    Label2 = new QLabel(this);
    Label2->move(8, 16);
    Label2->setFont(skinFont(QStringLiteral("@Gulim"), 12, true));
    Label2->setStyleSheet(QStringLiteral("color: rgb(245, 255, 91);"));

    Label3 = new QLabel(this);
    Label3->setGeometry(562, 442, 132, 16);
    Label3->setStyleSheet(QStringLiteral("color: rgb(245, 255, 91);"));
    Label3->setCursor(Qt::PointingHandCursor);

    PanelSelect = new TSkinPanel(this);
    PanelSelect->setGeometry(6, 45, 65, 22);
    QFont tahoma = skinFont(QStringLiteral("Tahoma"), 11, true);
    tahoma.setUnderline(true);
    PanelSelect->setFont(tahoma);
    PanelSelect->setCaption(QStringLiteral("File"));
    framePicture(this, "SELECTLEFT", 6, 45);
    framePicture(this, "SELECTRIGHT", 67, 45);

    ScrollBoxForTree = new TLumScrollBox(this);
    ScrollBoxForTree->setGeometry(6, 65, 211, 352);
    ScrollBoxForTree->setColor(kListColour);
    ScrollBoxForTree->setBorderColor(QColor(141, 141, 141));
    ScrollBoxForTree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    ButtonWebSite = new TQVTButton(this);
    ButtonWebSite->setGeometry(69, 428, 76, 29);
    framePicture(this, "WEBSITELEFT", 65, 428);
    framePicture(this, "WEBSITERIGHT", 145, 428);
    connect(ButtonWebSite, &TQVTButton::clicked, this, &TFormMain::ButtonWebSiteClick);

    TopPanel = new TSkinPanel(this);
    TopPanel->setGeometry(218, 43, 480, 45);
    TopPanel->setColours(QColor(70, 78, 104), QColor(46, 52, 72), QColor());
    TopPanel->setTextColour(Qt::white);
    TopPanel->setFont(skinFont(QStringLiteral("MS Sans Serif"), 13, true));

    // The scroll boxes take no focus of their own: the window scrolls them by the keyboard,
    // and the focus stays on a control that shows it. The message area below the header is the
    // conversation view's (wireConversationView).
    ScrollBoxForTree->setFocusPolicy(Qt::NoFocus);
    // An archive dropped onto the window opens as its row would.
    setAcceptDrops(true);

    help_ = std::make_unique<ProgramHelp>(*statusLine_, WorkFolder);
    fileMenu_ = std::make_unique<FileMenu>(
        this, PanelSelect,
        FileMenu::Commands{[this] { MenuOpenArchiveClick(); },
                           [this] { MenuOpenBackupFolderClick(); }, [this] { Help1Click(); },
                           [this] { CheckUpdate1Click(); }});
    // The web address label and the "File" panel answer a click.
    Label3->installEventFilter(this);
    PanelSelect->installEventFilter(this);

    for (QWidget* dragSource :
         {static_cast<QWidget*>(Label2), static_cast<QWidget*>(Notifier),
          static_cast<QWidget*>(ScrollBoxForTree), ScrollBoxForTree->viewport()})
        dragSource->installEventFilter(this);
}

void TFormMain::FormCreate() {
    // The form's size is the smallest; the window grows from its frame (shell/WindowFrame.cpp).
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(kMinimumWidth, kMinimumHeight);
    setMask(roundedWindowRegion(size(), 25));
    // The pointer over the frame's edges shows where the window resizes.
    setMouseTracking(true);
    // Dates are written with the English short month names whatever the locale (see
    // DateText); the time separator is the user's own.
    timeSeparator_ = LocaleTimeSeparator();
    // The message reader converts times by the process's time-zone rules, read here once.
    tzset();

    wireConversationView();

    // The copy button, and the copy options panel with its Ok and Cancel buttons.
    copy_->CreateCopyOptions();

    wireDeviceRun();
    LayOutForSize();
}

// ---- The device run ----
void TFormMain::wireDeviceRun() {
    DeviceRun::Hooks hooks;
    hooks.changeDeviceRow = [this](const QString& text, const QString& hint) {
        shelf_->ChangeDeviceRow(text, hint);
    };
    hooks.openDeviceRow = [this] { shelf_->OpenTreeViewPanelByTag(ArchiveShelf::kDeviceRowTag); };
    hooks.hideDeviceViews = [this] {
        conversations_->HideBackButton();
        copy_->WithdrawCopy();
    };
    hooks.unlockBackup = [this](const QString& name, KeyBag& keys) {
        return shelf_->BackupPasswordPrompt().UnlockBackup(name, keys);
    };
    hooks.closeBackupPrompt = [this] {
        if (TFormBackupPass* prompt = shelf_->FormBackupPass()) prompt->close();
    };
    hooks.openHandedOffFile = [this](const QString& path) { OpenHandedOffFile(path); };
    hooks.attachmentsArrived = [this] { conversations_->RefreshAttachments(); };
    DeviceRun::Options options = deviceOptions_;
    options.linkClass = QString::fromLatin1(kClassName);
    options.linkCaption = Caption();
    device_ = std::make_unique<DeviceRun>(
        Status(), busy_, [](const std::string& entry) { TLogClass::AppendLogNoThrow(entry); },
        WorkFolder, settings_.get(), std::move(options), std::move(hooks));
    device_->Start();
}

void TFormMain::WMCopyData(const WindowMessage& message) {
    device_->WMCopyData(message);
}

void TFormMain::TimerSyncStartTimer() {
    device_->TimerSyncStartTimer();
}

void TFormMain::CMSyncStart(const QString& serial) {
    device_->CMSyncStart(serial);
}

void TFormMain::CMSynvFinish(const QString& serial, int toolStatus) {
    device_->CMSynvFinish(serial, toolStatus);
}

void TFormMain::CMSyncFailed(const QString& reason) {
    device_->CMSyncFailed(reason);
}
// ---- end of the device run ----

// ---- The conversation view: the message area under the header, with its back button ----
void TFormMain::wireConversationView() {
    ConversationView::Hooks hooks;
    hooks.copyOptionsOpen = [this] { return copy_->CopyOptionsOpen(); };
    hooks.closeCopyOptions = [this] { copy_->ButtonCopyCancelClick(); };
    hooks.offerCopyAll = [this] { copy_->SetCopyAllCaption(); };
    hooks.offerCopyOf = [this](const QString& name) { copy_->SetCopyButtonCaption(name); };
    hooks.openUrl = [this](const QUrl& url) { return help_->OpenUrl(url); };
    hooks.viewerFolder = [this] { return WorkFolder / ConversationView::kViewerFolder; };
    conversations_ = std::make_unique<ConversationView>(
        this, TopPanel, Notifier, *statusLine_, busy_,
        [](const std::string& entry) { TLogClass::AppendLogNoThrow(entry); }, databaseMode_,
        timeSeparator_, std::move(hooks));
    search_ = std::make_unique<MessageSearch>(
        this, TopPanel, Notifier, *conversations_, *statusLine_,
        [](const std::string& entry) { TLogClass::AppendLogNoThrow(entry); }, timeSeparator_);
    search_->ReadSettings(*settings_);
}
// ---- end of the conversation view ----

void TFormMain::ReadRegistry() {
    try {
        WorkFolder = givenWorkFolder_ ? *givenWorkFolder_
                                      : workFolderFor(QCoreApplication::applicationDirPath());
        copy_->ReadSettings(*settings_);
    } catch (const std::exception& e) {
        statusLine_->ReportFailure("ReadRegistry:", QStringLiteral("Cannot read the settings"), e);
    }
}

void TFormMain::WriteRegistry() {
    try {
        copy_->WriteSettings(*settings_);
        if (search_) search_->WriteSettings(*settings_);
        WriteWindowPlace();
        settings_->sync();
    } catch (const std::exception& e) {
        logError("WriteRegistry:", e);
    }
}

void TFormMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The native window's own input is watched for where the window really is.
    if (QWindow* window = windowHandle()) window->installEventFilter(this);
    if (shownOnce_ || event->spontaneous()) return;
    shownOnce_ = true;
    FormShow();
}

void TFormMain::FormShow() {
    try {
        Label2->setText(QString::fromLatin1(kProductName));
        Label2->adjustSize();
        Label3->setText(QString::fromLatin1(kMakerWebAddress));
        ButtonWebSite->setCaption(QStringLiteral("WebSite"));
        copy_->SelectExportTypeButton();
        // Where it was when it closed, or centred at the first start.
        ReadWindowPlace();
        SetAssociatedExt();
        shelf_->AddFixedTreeNodes();
        shelf_->ReadIniFile();
        shelf_->OpenCommandLineArchive();
        Notifier->setFocus();
    } catch (const std::exception& e) {
        statusLine_->ReportFailure("FormShow:", QStringLiteral("Cannot set up the window"), e);
    }
}

void TFormMain::closeEvent(QCloseEvent* event) {
    // An archive being written or unpacked is finished first; the window closes after it.
    if (archiveWork_->ArchiveWorkRunning()) {
        closeRequested_ = true;
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TFormMain::FormClose() {
    // The window closes once; a second close request finds nothing left to do.
    if (closed_) return;
    closed_ = true;
    if (device_) device_->Close();
    shelf_->EndBackupAttachments();
    shelf_->WriteIniFile();
    WriteRegistry();
    RemoveUnpackedArchiveFiles();
}

// ---- The archive shelf and the copy flow ----
void TFormMain::wireArchiveShelfAndCopyFlow() {
    ShowInFileManager = [](const QString& file, const std::function<void()>& failed) {
        showInFileManager(file, failed);
    };
    archiveWork_ = std::make_unique<ArchiveWork>(*statusLine_, busy_, [this] {
        if (closeRequested_) QTimer::singleShot(0, this, &QWidget::close);
    });
    const LogSink log = [](const std::string& entry) { TLogClass::AppendLogNoThrow(entry); };
    auto showDatabases = [this](const std::filesystem::path& messages,
                                const std::filesystem::path& addressBook) {
        ShowAttachmentsOf(messages);
        conversations_->GenerateSMSIndexPanel(messages, addressBook);
    };
    auto showInFileManager = [this](const QString& file, const std::function<void()>& failed) {
        ShowInFileManager(file, failed);
    };

    ArchiveShelf::Hooks shelf;
    shelf.devicePresent = [this] { return device_->DevicePresent(); };
    shelf.forgetDevice = [this] { device_->SetDevicePresent(false); };
    shelf.showDatabases = showDatabases;
    shelf.attachmentsInPlace = [this](std::shared_ptr<const AttachmentPlaces> places) {
        placesNext_ = std::move(places);
    };
    shelf.attachmentsInFolder = [this](const std::filesystem::path& folder) {
        folderNext_ = folder;
    };
    shelf.attachmentsArrived = [this] { conversations_->RefreshAttachments(); };
    shelf.clearView = [this] {
        conversations_->FreeBasePanelComponent();
        conversations_->FreeNewBasePanelComponent();
    };
    shelf.offerCopy = [this](bool fromArchive) { copy_->OfferCopy(fromArchive); };
    shelf.withdrawCopy = [this] { copy_->HideCopyButton(); };
    shelf.copyOptionsShown = [this] { return copy_->CopyOptionsShown(); };
    shelf.savePath = [this] { return copy_->SavePath(); };
    shelf.helpFile = [this] { return help_->HelpFile(); };
    shelf.windowClosed = [this] { return closed_; };
    shelf.closeRequested = [this] { return closeRequested_; };
    shelf.showInFileManager = showInFileManager;
    shelf.makerWebAddress = QString::fromLatin1(kMakerWebAddress);
    shelf_ =
        std::make_unique<ArchiveShelf>(this, ScrollBoxForTree, *statusLine_, busy_, log, WorkFolder,
                                       settings_.get(), *archiveWork_, std::move(shelf));

    CopyFlow::Hooks copy;
    copy.store = [this]() -> const MessageStore& { return conversations_->Store(); };
    copy.holdViews = [this](bool hold) { HoldViewsForCopyOptions(hold); };
    copy.readOutUnfinished = [this] { return device_->ReadingDevice(); };
    copy.backButtonRight = [this] {
        const QWidget* back = conversations_->ButtonMessages();
        return back->x() + back->width();
    };
    copy.repaintAfterCopy = [this] { RepaintAfterCopy(); };
    copy.openArchive = [this](const QString& path, QString& password) {
        return shelf_->UnZipORBXFile(path, password);
    };
    copy.defaultArchivePassword = [this] { return shelf_->DefaultArchivePassword(); };
    copy.showDatabases = showDatabases;
    copy.timeSeparator = [this] { return timeSeparator_; };
    copy.showInFileManager = showInFileManager;
    copy.attachmentResolver = [this] {
        if (places_) return AttachmentsInPlaces(places_);
        return attachmentsFolder_.empty() ? AttachmentResolver{}
                                          : AttachmentsInFolder(attachmentsFolder_);
    };
    // An archive of a read-out keeps the read-out's attachments; one of a backup folder's
    // conversations has none of its own on this computer.
    copy.archiveAttachments = [this] {
        return attachmentsFolder_ == device_->AttachmentsFolder() ? attachmentsFolder_
                                                                  : std::filesystem::path();
    };
    copy.picturesArriving = [this] {
        if (attachmentsFolder_.empty()) return false;
        return attachmentsFolder_ == device_->AttachmentsFolder()
                   ? device_->CopyingAttachments()
                   : shelf_->CopyingBackupAttachments();
    };
    copy_ = std::make_unique<CopyFlow>(this, TopPanel, *statusLine_, *archiveWork_, WorkFolder,
                                       std::move(copy));
}

void TFormMain::TreeViewPanelClick(TTreeViewPanel* row) {
    shelf_->TreeViewPanelClick(row);
}
void TFormMain::MenuOpenArchiveClick() {
    shelf_->MenuOpenArchiveClick();
}
void TFormMain::MenuOpenBackupFolderClick() {
    shelf_->MenuOpenBackupFolderClick();
}
void TFormMain::ButtonCopyOKClick() {
    copy_->ButtonCopyOKClick();
}
void TFormMain::ButtonCopyCancelClick() {
    copy_->ButtonCopyCancelClick();
}

void TFormMain::HoldViewsForCopyOptions(bool hold) {
    // While the copy options are open they stand for what was on view when they opened: the
    // list, the message area, its header and the File menu take no input, as under a modal
    // panel, so nothing can change what Ok copies.
    for (QWidget* view :
         {static_cast<QWidget*>(ScrollBoxForTree), conversations_->BasePanelParent(),
          static_cast<QWidget*>(TopPanel), static_cast<QWidget*>(PanelSelect)})
        view->setEnabled(!hold);
    conversations_->HoldPager(hold);
}

void TFormMain::RepaintAfterCopy() {
    repaint();
    ScrollBoxForTree->repaint();
    TopPanel->repaint();
    conversations_->RepaintPageOnView();
}
// ---- end of the archive shelf and the copy flow ----

// ---- Where the attachments of the conversations on view are ----
void TFormMain::ShowAttachmentsOf(const std::filesystem::path& messages) {
    // A read-out's files are copied beside sdb.orb, an archive's restored beside sdbz.orb; a
    // backup folder's are read where they lie in it.
    attachmentsFolder_.clear();
    places_ = std::move(placesNext_);
    placesNext_.reset();
    // An encrypted backup's files are decrypted into a private folder while it is on view; the
    // decryption stops, and its files go, when anything else is shown.
    const std::filesystem::path decrypted = std::exchange(folderNext_, {});
    if (decrypted.empty()) shelf_->EndBackupAttachments();
    if (!decrypted.empty()) {
        attachmentsFolder_ = decrypted;
        conversations_->SetAttachmentSource(FolderAttachmentSource(attachmentsFolder_));
        return;
    }
    if (places_) {
        conversations_->SetAttachmentSource(PlacedAttachmentSource(places_));
        return;
    }
    attachmentsFolder_ = messages.filename() == kArchiveMessageFile
                             ? WorkFolder / std::string(kArchiveAttachmentsFolder)
                             : device_->AttachmentsFolder();
    conversations_->SetAttachmentSource(FolderAttachmentSource(attachmentsFolder_));
}
// ---- end of where the attachments are ----

void TFormMain::RemoveUnpackedArchiveFiles() {
    // They are readable copies of what an archive's password protects; the conversations on
    // view were read from them into memory and no longer need them.
    if (WorkFolder.empty()) return;
    for (const std::string_view name : {kArchiveMessageFile, kArchiveAddressBookFile}) {
        std::error_code ec;
        std::filesystem::remove(WorkFolder / name, ec);
        if (ec)
            TLogClass::AppendLogNoThrow("RemoveUnpackedArchiveFiles:Cannot remove " +
                                        (WorkFolder / name).string() + ": " + ec.message());
    }
    // So are the attachments copied for the desktop's viewer, and those of an archive.
    for (const std::string_view folder : {std::string_view(ConversationView::kViewerFolder),
                                          kArchiveAttachmentsFolder, kBackupAttachmentsFolder}) {
        std::error_code ec;
        std::filesystem::remove_all(WorkFolder / folder, ec);
        if (ec)
            TLogClass::AppendLogNoThrow("RemoveUnpackedArchiveFiles:Cannot remove " +
                                        (WorkFolder / folder).string() + ": " + ec.message());
    }
    // So are the databases decrypted from an encrypted backup on this computer.
    if (const std::string failed = removeDecryptedCopies(WorkFolder); !failed.empty())
        TLogClass::AppendLogNoThrow("RemoveUnpackedArchiveFiles:Cannot remove" + failed);
}

void TFormMain::ShowFormMain() {
    try {
        if (isMinimized()) showNormal();
        show();
        raise();
        activateWindow();
    } catch (const std::exception& e) {
        logError("ShowFormMain:", e);
    }
}

void TFormMain::paintEvent(QPaintEvent*) {
    // Drawn for the window's size and the device pixels of its screen.
    if (frame_.deviceIndependentSize() != QSizeF(size()) ||
        frame_.devicePixelRatio() != devicePixelRatioF())
        frame_ = renderMainWindowFrame(size(), devicePixelRatioF());
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, frame_);
}

void TFormMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    frame_ = QImage();
    LayOutForSize();
}

void TFormMain::APPMousemove(Qt::MouseButtons buttons) {
    if (!(buttons & Qt::LeftButton)) return;
    if (QWidget* grabber = mouseGrabber()) grabber->releaseMouse();
    // The windowing system moves the window until the button comes up and keeps that release
    // to itself: the press is spent, and only a new press on the frame starts another drag.
    pressedOnFrame_ = false;
    StartSystemMove();
}

void TFormMain::mousePressEvent(QMouseEvent* event) {
    // Presses that a control leaves to its parents end up here as well; only one on the frame
    // itself (or on a picture of it) starts a drag.
    pressedOnFrame_ =
        event->button() == Qt::LeftButton && childAt(event->position().toPoint()) == nullptr;
    // On the frame's edges and corners the press resizes the window instead.
    if (pressedOnFrame_) {
        if (const Qt::Edges edges = FrameEdgesAt(event->position().toPoint())) {
            pressedOnFrame_ = false;
            if (QWidget* grabber = mouseGrabber()) grabber->releaseMouse();
            StartSystemResize(edges);
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

void TFormMain::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressedOnFrame_ = false;
    QWidget::mouseReleaseEvent(event);
}

void TFormMain::mouseMoveEvent(QMouseEvent* event) {
    if (pressedOnFrame_) APPMousemove(event->buttons());
    if (event->buttons() == Qt::NoButton && !ownResize_) {
        const Qt::Edges edges = FrameEdgesAt(event->position().toPoint());
        if (edges)
            setCursor(cursorForEdges(edges));
        else
            unsetCursor();
    }
}

void TFormMain::wheelEvent(QWheelEvent* event) {
    if (isWheelTurn(*event)) conversations_->ScrollByWheelEvent(*event);
}

void TFormMain::FollowWindowPlace(QPointF inWindow, QPointF onScreen) {
    QWindow* window = windowHandle();
    if (!window) return;
    // A pointer event carries both positions as the window system measured them: the window's
    // real place is their difference. A window manager that placed or moved the window without
    // a word (as some do with a frameless one) leaves the toolkit's own idea behind, and every
    // position computed from it (a menu, the bubble under the pointer, a drag) would be off by
    // as much. Moving the window to where it already is sets that idea right.
    const QPoint real = (onScreen - inWindow).toPoint();
    // Until the window has arrived where a drag of its own sent it, events still tell of where
    // it was.
    if (ownMoveTarget_) {
        if (real != *ownMoveTarget_) return;
        ownMoveTarget_.reset();
    }
    const QPoint believed = window->mapToGlobal(QPoint(0, 0));
    if (real != believed) window->setPosition(window->position() + (real - believed));
}

bool TFormMain::FollowOwnDrag(QEvent* event) {
    if (!ownDragOffset_) return false;
    if (event->type() == QEvent::MouseButtonRelease) {
        ownDragOffset_.reset();
        return false;
    }
    if (event->type() != QEvent::MouseMove) return false;
    const auto* move = static_cast<QMouseEvent*>(event);
    if (!(move->buttons() & Qt::LeftButton)) {
        ownDragOffset_.reset();
        return false;
    }
    const QPoint target = move->globalPosition().toPoint() - *ownDragOffset_;
    if (QWindow* window = windowHandle(); window && window->position() != target) {
        ownMoveTarget_ = target;
        window->setPosition(target);
    }
    return true;
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle()) {
        if (FollowOwnDrag(event) || FollowOwnResize(event)) return true;
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                // A new press comes long after the last move of a drag has been made.
                ownMoveTarget_.reset();
                [[fallthrough]];
            case QEvent::Enter:
            case QEvent::MouseMove: {
                if (const auto* pointer = dynamic_cast<const QSinglePointEvent*>(event))
                    FollowWindowPlace(pointer->position(), pointer->globalPosition());
                break;
            }
            default:
                break;
        }
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease &&
        (watched == Label3 || watched == PanelSelect)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const auto* control = static_cast<QWidget*>(watched);
        if (mouse->button() == Qt::LeftButton &&
            control->rect().contains(mouse->position().toPoint())) {
            if (watched == Label3)
                Label3Click();
            else
                PanelSelectClick();
            return true;
        }
    }
    // Over the message pages the wheel is the window's: the desktop's lines a notch, a
    // touchpad's pixels as they come. The device list keeps its own wheel.
    if (event->type() == QEvent::Wheel && watched != ScrollBoxForTree &&
        watched != ScrollBoxForTree->viewport()) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (isWheelTurn(*wheel)) conversations_->ScrollByWheelEvent(*wheel);
        return true;
    }
    // The pages' viewports and scroll bars are watched for the wheel only: dragging there
    // scrolls or selects, it does not move the window.
    if (event->type() == QEvent::MouseMove &&
        (watched == Label2 || watched == Notifier || watched == ScrollBoxForTree ||
         watched == ScrollBoxForTree->viewport())) {
        const Qt::MouseButtons buttons = static_cast<QMouseEvent*>(event)->buttons();
        APPMousemove(buttons);
        // A drag is the window's: the move does not go on to the control's parents as well.
        if (buttons & Qt::LeftButton) return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- The File menu and the help, web and update commands ----
void TFormMain::XP_ButtonSmall2Click() {
    help_->ShowUserGuide("XP_ButtonSmall2Click:");
}

void TFormMain::Help1Click() {
    XP_ButtonSmall2Click();
}

void TFormMain::Label3Click() {
    help_->ShowHomePage("Label3Click:");
}

void TFormMain::ButtonWebSiteClick() {
    help_->ShowHomePage("ButtonWebSiteClick:");
    Notifier->setFocus();
}

void TFormMain::CheckUpdate1Click() {
    help_->CheckUpdate("CheckUpdate1Click:");
}

void TFormMain::PanelSelectClick() {
    fileMenu_->Popup();
}

}  // namespace quill
