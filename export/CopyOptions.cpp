// The main window's copy flow: the copy options panel that the copy button opens, the
// proposal of a target path, and Ok, which writes the text file or the archive.
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <algorithm>
#include <ctime>
#include <exception>

#include "export/CopyNames.h"
#include "export/CopyOptionsPanel.h"
#include "export/OrbxArchive.h"
#include "export/TextExport.h"
#include "platform/FileManager.h"
#include "platform/Paths.h"
#include "shell/FrmMain.h"
#include "shell/LogClass.h"
#include "widgets/Button1.h"
#include "widgets/Button2.h"
#include "widgets/Gauge.h"
#include "widgets/LumEdits.h"
#include "widgets/LumScrollBox.h"
#include "widgets/QVTButtonList.h"
#include "widgets/SkinFonts.h"
#include "widgets/XP_Button_Small.h"
#include "widgets/XP_CheckBox.h"
#include "widgets/XP_RadioBox.h"

namespace quill {

namespace {

const QColor kTitleColour{81, 81, 81};

void setTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// The export folder as the start of a path. A folder stored in the settings by hand may lack
// the final separator; the copy must still land inside it.
QString folderPrefix(const QString& folder) {
    return folder.isEmpty() || folder.endsWith(u'/') ? folder : folder + u'/';
}

// Shows the busy cursor while a copy is written.
class BusyCursor {
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

void TFormMain::CreateCopyOptions() {
    PanelOption = new TPanelOption(this);
    TPanelOption* panel = PanelOption;
    connect(panel->RadioBoxorbx, &TXP_RadioBox::clicked, this, &TFormMain::RadioBoxorbxClick);
    connect(panel->RadioBoxtxt, &TXP_RadioBox::clicked, this, &TFormMain::RadioBoxtxtClick);
    connect(panel->RadioBoxxls, &TXP_RadioBox::clicked, this, &TFormMain::RadioBoxxlsClick);
    connect(panel->ButtonOpen, &TXP_ButtonSmall::clicked, this, &TFormMain::ButtonOpenClick);
    connect(panel->CheckBoxProtectByPass, &TXP_CheckBox::clicked, this,
            &TFormMain::CheckBoxProtectByPassClick);
    connect(panel->Password, &TLumSafeEdit::textChanged, this, &TFormMain::PasswordChange);
    connect(panel, &TPanelOption::cancelRequested, this, &TFormMain::ButtonCopyCancelClick);
    connect(panel, &TPanelOption::shownChanged, this, &TFormMain::HoldViewsForCopyOptions);

    ButtonCopyOK = new TButton2(panel);
    ButtonCopyOK->SetButtonText(QStringLiteral("Ok"));
    ButtonCopyOK->setGeometry(112, 255, 75, 24);
    connect(ButtonCopyOK, &TButton2::clicked, this, &TFormMain::ButtonCopyOKClick);
    ButtonCopyCancel = new TButton2(panel);
    ButtonCopyCancel->SetButtonText(QStringLiteral("Cancel"));
    ButtonCopyCancel->setGeometry(224, 255, 75, 24);
    connect(ButtonCopyCancel, &TButton2::clicked, this, &TFormMain::ButtonCopyCancelClick);

    BrowseForFolder = [this](const QString& proposedFile, const QString& filter) {
        return QFileDialog::getSaveFileName(this, QString(), proposedFile, filter);
    };
    ShowInFileManager = [](const QString& file, const std::function<void()>& failed) {
        showInFileManager(file, failed);
    };
}

void TFormMain::SelectExportTypeButton() {
    // A button the user cannot see is never chosen: then the archive type stays checked.
    if (SaveType == QLatin1String(kSaveTypeArchive) && !PanelOption->RadioBoxorbx->isHidden())
        PanelOption->RadioBoxorbx->setChecked(true);
    else if (SaveType == QLatin1String(kSaveTypeSpreadsheet) &&
             !PanelOption->RadioBoxxls->isHidden())
        PanelOption->RadioBoxxls->setChecked(true);
    else if (SaveType == QLatin1String(kSaveTypeText))
        PanelOption->RadioBoxtxt->setChecked(true);
}

QString TFormMain::GetSaveExtension() const {
    return QString::fromStdString(quill::GetSaveExtension(SaveType.toStdString()));
}

QString TFormMain::GetDefaultFileName() const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string name = conversations_->Store().SelectedPerson == kAllPersonKey
                                 ? std::string()
                                 : TopPanel->Caption().toStdString();
    return QString::fromStdString(quill::GetDefaultFileName(name, local));
}

void TFormMain::OfferCopy(bool fromArchive) {
    copyTextOnly_ = fromArchive;
    ButtonCopySMS->show();
}

void TFormMain::ShowCopyOptions() {
    const std::string& selected = conversations_->Store().SelectedPerson;
    if (selected.empty()) return;
    TPanelOption* panel = PanelOption;
    const bool all = selected == kAllPersonKey;
    if (!all || copyTextOnly_) {
        // One conversation, or what an archive shows, is copied as text only.
        panel->RadioBoxtxt->setChecked(true);
        RadioBoxtxtClick();
        panel->RadioBoxorbx->hide();
        panel->PanelOptionTitle->setText(all ? QStringLiteral("Copy All SMS")
                                             : QStringLiteral("Copy SMS from ") +
                                                   QString::fromStdString(selected));
    } else {
        panel->RadioBoxorbx->show();
        panel->PanelOptionTitle->setText(QStringLiteral("Copy All SMS"));
        // Only an archive takes a password: for any other type the password controls are off
        // from the start, also when that type was chosen in an earlier run.
        if (SaveType != QLatin1String(kSaveTypeArchive)) DisablePasswordControls();
    }
    panel->setPasswordMissing(false);
    setTextColour(panel->PanelOptionTitle, kTitleColour);
    panel->setPathText(folderPrefix(SavePath) + GetDefaultFileName() + GetSaveExtension());
    panel->raise();
    panel->show();
    panel->setFocus();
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

bool TFormMain::CopyOptionsOpen() const {
    return PanelOption && PanelOption->isVisibleTo(this);
}

void TFormMain::SetCopyButtonCaption(const QString& name) {
    // The caption never grows over the back button, nor past the middle of the header, where
    // the title keeps its room: the name gives way, ending in "...", and the tooltip keeps it
    // whole.
    const QString lead = QStringLiteral("Copy SMS From ");
    const QString whole = lead + name;
    const QFontMetrics metrics(defaultControlFont(true));
    const QWidget* back = conversations_->ButtonMessages();
    const int leftmost =
        std::max(back->x() + back->width() + kCopyButtonGap, TopPanel->width() / 2);
    const int room = TopPanel->width() - kCopyButtonMargin - kCopyButtonPadding - leftmost -
                     metrics.horizontalAdvance(lead);
    ButtonCopySMS->SetButtonText(lead + metrics.elidedText(name, Qt::ElideRight, room));
    ButtonCopySMS->setToolTip(whole);
}

void TFormMain::ButtonOpenClick() {
    const QString extension = GetSaveExtension();
    const QString filter =
        extension.isEmpty() ? QString() : extension + QStringLiteral(" (*") + extension + u')';
    const QString chosen =
        BrowseForFolder(folderPrefix(SavePath) + GetDefaultFileName() + extension, filter);
    if (chosen.isEmpty()) return;
    PanelOption->Path->setFocus();
    PanelOption->setPathText(chosen);
    SavePath = folderPrefix(QFileInfo(chosen).absolutePath());
}

void TFormMain::SetSaveType(const char* code) {
    SaveType = QString::fromLatin1(code);
    PanelOption->setPathText(QString::fromStdString(ReplaceSaveExtension(
        PanelOption->Path->text().toStdString(), quill::GetSaveExtension(code))));
}

void TFormMain::RadioBoxorbxClick() {
    SetSaveType(kSaveTypeArchive.data());
    PanelOption->CheckBoxProtectByPass->setEnabled(true);
}

void TFormMain::RadioBoxtxtClick() {
    SetSaveType(kSaveTypeText.data());
    DisablePasswordControls();
}

void TFormMain::RadioBoxxlsClick() {
    SetSaveType(kSaveTypeSpreadsheet.data());
    DisablePasswordControls();
}

void TFormMain::DisablePasswordControls() {
    PanelOption->CheckBoxProtectByPass->setChecked(false);
    CheckBoxProtectByPassClick();
    PanelOption->CheckBoxProtectByPass->setEnabled(false);
}

void TFormMain::CheckBoxProtectByPassClick() {
    TPanelOption* panel = PanelOption;
    // The password stays in its edit either way; it is used only while the box is checked.
    const bool protect = panel->CheckBoxProtectByPass->Checked();
    panel->Label6->setVisible(protect);
    panel->Password->setEnabled(protect);
    panel->Password->setVisible(protect);
    panel->GaugePassStrong->setVisible(protect);
    if (protect) panel->Password->setFocus();
    // Unticked, the box asks for nothing.
    if (!protect) panel->setPasswordMissing(false);
}

void TFormMain::PasswordChange() {
    // Characters, not UTF-16 units.
    PanelOption->GaugePassStrong->setProgress(int(PanelOption->Password->text().toUcs4().size()));
    if (!PanelOption->Password->text().isEmpty()) PanelOption->setPasswordMissing(false);
}

void TFormMain::ButtonCopyOKClick() {
    try {
        const QString target = PanelOption->Path->text();
        if (SaveType == QLatin1String(kSaveTypeText)) {
            {
                BusyCursor busy;
                WriteTextExport(conversations_->Store(), conversations_->Store().SelectedPerson,
                                toPath(target), timeSeparator_);
            }
        } else if (SaveType == QLatin1String(kSaveTypeArchive)) {
            // A ticked box means the user wants a password of his own: without one nothing is
            // written, rather than an archive that anyone who has the program can open.
            if (PanelOption->CheckBoxProtectByPass->Checked() &&
                PanelOption->Password->text().isEmpty()) {
                PanelOption->setPasswordMissing(true);
                PanelOption->Password->setFocus();
                return;
            }
            // An archive is written from the working files, which an iPhone's read-out replaces
            // one after the other: until it has found both they may not belong together, nor to
            // what was on view. The options stay open for an Ok once the run is over.
            if (Device().ReadingDevice()) {
                ShowFailure(QStringLiteral("Wait until the iPhone has been read"));
                return;
            }
            WriteArchiveCopy(target);
        }
        // Any other type writes nothing: the panel just closes.
        PanelOption->hide();
        RepaintAfterCopy();
        if (SaveType == QLatin1String(kSaveTypeText) || SaveType == QLatin1String(kSaveTypeArchive))
            ShowOutcome(QStringLiteral("Saved to ") + QFileInfo(target).fileName(), target);
        if (SaveType == QLatin1String(kSaveTypeText)) {
            // The text file is shown in the file manager; where none can be started, the
            // status line says so (its tooltip keeps where the copy went).
            const QString name = QFileInfo(target).fileName();
            ShowInFileManager(target, [self = QPointer<TFormMain>(this), name, target] {
                if (self)
                    self->ShowOutcome(QStringLiteral("No file manager could show ") + name, target);
            });
        }
    } catch (const std::exception& e) {
        // The panel stays open with its settings, so the user can choose another path; the
        // status line says what went wrong.
        ReportFailure("ButtonCopyOKClick:", QString(), e);
    }
}

void TFormMain::WriteArchiveCopy(const QString& target) {
    const TPanelOption* panel = PanelOption;
    // An archive always carries a password: the user's own, or the default one of the settings.
    QString password = panel->CheckBoxProtectByPass->Checked() ? panel->Password->text()
                                                               : DefaultArchivePassword();
    // Seconds for a large read-out: written off the GUI thread while the window waits.
    RunArchiveWork(
        QStringLiteral("Writing archive"), [target = toPath(target), folder = WorkFolder,
                                            key = password.toStdString()](const auto& progress) {
            writeOrbxArchive(target, folder / "sdb.orb", folder / "sab.orb", key, progress);
        });

    // Open what was written, which lists it among the saved archives, and show it.
    if (UnZipORBXFile(target, password)) {
        conversations_->GenerateSMSIndexPanel(WorkFolder / kArchiveMessageFile,
                                              WorkFolder / kArchiveAddressBookFile);
        OfferCopy(true);
    } else {
        ButtonCopySMS->hide();
    }
}

void TFormMain::RepaintAfterCopy() {
    repaint();
    ScrollBoxForTree->repaint();
    TopPanel->repaint();
    conversations_->RepaintPageOnView();
}

void TFormMain::ButtonCopyCancelClick() {
    PanelOption->hide();
}

}  // namespace quill
