// The window's copy flow: the copy options panel that the copy button opens, the
// proposal of a target path, and Ok, which writes the text file or the archive.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <algorithm>
#include <ctime>
#include <exception>

#include "export/ArchiveWork.h"
#include "export/CopyFlow.h"
#include "export/CopyNames.h"
#include "export/CopyOptionsPanel.h"
#include "export/HtmlExport.h"
#include "export/OrbxArchive.h"
#include "export/PictureConvert.h"
#include "export/TextExport.h"
#include "platform/FileManager.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "store/MessageStore.h"
#include "widgets/Button1.h"
#include "widgets/Button2.h"
#include "widgets/Gauge.h"
#include "widgets/LumEdits.h"
#include "widgets/LumScrollBox.h"
#include "widgets/QVTButtonList.h"
#include "widgets/SkinFonts.h"
#include "widgets/SkinPanel.h"
#include "widgets/StatusLine.h"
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

QString withTrailingSlash(const QString& folder) {
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

}  // namespace

CopyFlow::CopyFlow(QWidget* window, TSkinPanel* header, StatusLine& status, ArchiveWork& work,
                   const std::filesystem::path& workFolder, Hooks hooks)
    : window_(window),
      header_(header),
      status_(status),
      work_(work),
      workFolder_(workFolder),
      hooks_(std::move(hooks)) {}

void CopyFlow::ReadSettings(const SettingsStore& settings) {
    savePath_ = settings.value(kSavePathSetting);
    if (savePath_.isEmpty() || !QFileInfo(savePath_).isDir()) {
        savePath_ = withTrailingSlash(toQString(workFolder_)) + QStringLiteral("History/");
        // A folder that cannot be made is noted, but the rest of the settings are still
        // read: the export names its own error when it cannot write there.
        if (!QDir().mkpath(savePath_))
            status_.ReportFailure("ReadRegistry:", QStringLiteral("No export folder"),
                                  "Cannot create the folder " + savePath_.toStdString());
    }
    saveType_ = settings.value(kSaveTypeSetting);
}

void CopyFlow::WriteSettings(SettingsStore& settings) const {
    settings.setValue(kSavePathSetting, savePath_);
    settings.setValue(kSaveTypeSetting, saveType_);
}

void CopyFlow::CreateCopyOptions() {
    buttonCopySMS_ = new TButton2(header_);
    buttonCopySMS_->setGeometry(header_->width() - 110, 10, 100, 24);
    buttonCopySMS_->hide();
    connect(buttonCopySMS_, &TButton2::clicked, this, &CopyFlow::ShowCopyOptions);

    // The copy options panel with its Ok and Cancel buttons.
    panelOption_ = new TPanelOption(window_);
    TPanelOption* panel = panelOption_;
    connect(panel->RadioBoxorbx, &TXP_RadioBox::clicked, this, &CopyFlow::RadioBoxorbxClick);
    connect(panel->RadioBoxtxt, &TXP_RadioBox::clicked, this, &CopyFlow::RadioBoxtxtClick);
    connect(panel->RadioBoxxls, &TXP_RadioBox::clicked, this, &CopyFlow::RadioBoxxlsClick);
    connect(panel->RadioBoxhtml, &TXP_RadioBox::clicked, this, &CopyFlow::RadioBoxhtmlClick);
    connect(panel->ButtonOpen, &TXP_ButtonSmall::clicked, this, &CopyFlow::ButtonOpenClick);
    connect(panel->CheckBoxProtectByPass, &TXP_CheckBox::clicked, this,
            &CopyFlow::CheckBoxProtectByPassClick);
    connect(panel->Password, &TLumSafeEdit::textChanged, this, &CopyFlow::PasswordChange);
    connect(panel, &TPanelOption::cancelRequested, this, &CopyFlow::ButtonCopyCancelClick);
    connect(panel, &TPanelOption::shownChanged, this, &CopyFlow::HoldViewsForCopyOptions);

    buttonCopyOK_ = new TButton2(panel);
    buttonCopyOK_->SetButtonText(QStringLiteral("Ok"));
    buttonCopyOK_->setGeometry(112, 255, 75, 24);
    connect(buttonCopyOK_, &TButton2::clicked, this, &CopyFlow::ButtonCopyOKClick);
    buttonCopyCancel_ = new TButton2(panel);
    buttonCopyCancel_->SetButtonText(QStringLiteral("Cancel"));
    buttonCopyCancel_->setGeometry(224, 255, 75, 24);
    connect(buttonCopyCancel_, &TButton2::clicked, this, &CopyFlow::ButtonCopyCancelClick);

    BrowseForFolder = [this](const QString& proposedFile, const QString& filter) {
        return QFileDialog::getSaveFileName(window_, QString(), proposedFile, filter);
    };
}

void CopyFlow::SelectExportTypeButton() {
    // A button the user cannot see is never chosen: then the archive type stays checked.
    if (saveType_ == QLatin1String(kSaveTypeArchive) && !panelOption_->RadioBoxorbx->isHidden())
        panelOption_->RadioBoxorbx->setChecked(true);
    else if (saveType_ == QLatin1String(kSaveTypeSpreadsheet) &&
             !panelOption_->RadioBoxxls->isHidden())
        panelOption_->RadioBoxxls->setChecked(true);
    else if (saveType_ == QLatin1String(kSaveTypeText))
        panelOption_->RadioBoxtxt->setChecked(true);
    else if (saveType_ == QLatin1String(kSaveTypeWebPage))
        panelOption_->RadioBoxhtml->setChecked(true);
}

QString CopyFlow::GetSaveExtension() const {
    return QString::fromStdString(quill::GetSaveExtension(saveType_.toStdString()));
}

QString CopyFlow::GetDefaultFileName() const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const MessageStore& store = hooks_.store();
    const std::string name =
        store.SelectedPerson == kAllPersonKey ? std::string() : header_->Caption().toStdString();
    return QString::fromStdString(quill::GetDefaultFileName(name, local));
}

void CopyFlow::OfferCopy(bool fromArchive) {
    copyTextOnly_ = fromArchive;
    buttonCopySMS_->show();
}

void CopyFlow::ShowCopyOptions() {
    const MessageStore& store = hooks_.store();
    if (store.SelectedPerson.empty()) return;
    TPanelOption* panel = panelOption_;
    const bool all = store.SelectedPerson == kAllPersonKey;
    if (!all || copyTextOnly_) {
        // One conversation, or what an archive shows, is copied as text or as a web page: the
        // web page where it was chosen last, the text file otherwise.
        if (saveType_ == QLatin1String(kSaveTypeWebPage)) {
            panel->RadioBoxhtml->setChecked(true);
            RadioBoxhtmlClick();
        } else {
            panel->RadioBoxtxt->setChecked(true);
            RadioBoxtxtClick();
        }
        panel->RadioBoxorbx->hide();
        panel->PanelOptionTitle->setText(all ? QStringLiteral("Copy All SMS")
                                             : QStringLiteral("Copy SMS from ") +
                                                   QString::fromStdString(store.SelectedPerson));
    } else {
        panel->RadioBoxorbx->show();
        panel->PanelOptionTitle->setText(QStringLiteral("Copy All SMS"));
        // Only an archive takes a password: for any other type the password controls are off
        // from the start, also when that type was chosen in an earlier run.
        if (saveType_ != QLatin1String(kSaveTypeArchive)) DisablePasswordControls();
    }
    panel->setPasswordMissing(false);
    setTextColour(panel->PanelOptionTitle, kTitleColour);
    panel->setPathText(folderPrefix(savePath_) + GetDefaultFileName() + GetSaveExtension());
    panel->raise();
    panel->show();
    panel->setFocus();
}

void CopyFlow::HoldViewsForCopyOptions(bool hold) {
    // While the copy options are open they stand for what was on view when they opened: the
    // list, the message area, its header and the File menu take no input, as under a modal
    // panel, so nothing can change what Ok copies.
    hooks_.holdViews(hold);
}

bool CopyFlow::CopyOptionsOpen() const {
    return panelOption_ && panelOption_->isVisibleTo(window_);
}

bool CopyFlow::CopyOptionsShown() const {
    return panelOption_ && panelOption_->isVisible();
}

void CopyFlow::HideCopyButton() {
    buttonCopySMS_->hide();
}

void CopyFlow::WithdrawCopy() {
    if (buttonCopySMS_->isVisible()) buttonCopySMS_->hide();
    if (panelOption_->isVisible()) panelOption_->hide();
}

void CopyFlow::SetCopyAllCaption() {
    buttonCopySMS_->SetButtonText(QStringLiteral("Copy All SMS"));
    buttonCopySMS_->setToolTip(QString());
}

void CopyFlow::SetCopyButtonCaption(const QString& name) {
    // The caption never grows over the back button, nor past the middle of the header, where
    // the title keeps its room: the name gives way, ending in "...", and the tooltip keeps it
    // whole.
    const QString lead = QStringLiteral("Copy SMS From ");
    const QString whole = lead + name;
    const QFontMetrics metrics(defaultControlFont(true));
    const int leftmost = std::max(hooks_.backButtonRight() + kCopyButtonGap, header_->width() / 2);
    const int room = header_->width() - kCopyButtonMargin - kCopyButtonPadding - leftmost -
                     metrics.horizontalAdvance(lead);
    buttonCopySMS_->SetButtonText(lead + metrics.elidedText(name, Qt::ElideRight, room));
    buttonCopySMS_->setToolTip(whole);
}

void CopyFlow::ButtonOpenClick() {
    const QString extension = GetSaveExtension();
    const QString filter =
        extension.isEmpty() ? QString() : extension + QStringLiteral(" (*") + extension + u')';
    const QString chosen =
        BrowseForFolder(folderPrefix(savePath_) + GetDefaultFileName() + extension, filter);
    if (chosen.isEmpty()) return;
    panelOption_->Path->setFocus();
    panelOption_->setPathText(chosen);
    savePath_ = folderPrefix(QFileInfo(chosen).absolutePath());
}

void CopyFlow::chooseSaveType(const char* code) {
    saveType_ = QString::fromLatin1(code);
    panelOption_->setPathText(QString::fromStdString(ReplaceSaveExtension(
        panelOption_->Path->text().toStdString(), quill::GetSaveExtension(code))));
}

void CopyFlow::RadioBoxorbxClick() {
    chooseSaveType(kSaveTypeArchive.data());
    panelOption_->CheckBoxProtectByPass->setEnabled(true);
}

void CopyFlow::RadioBoxtxtClick() {
    chooseSaveType(kSaveTypeText.data());
    DisablePasswordControls();
}

void CopyFlow::RadioBoxxlsClick() {
    chooseSaveType(kSaveTypeSpreadsheet.data());
    DisablePasswordControls();
}

void CopyFlow::RadioBoxhtmlClick() {
    chooseSaveType(kSaveTypeWebPage.data());
    DisablePasswordControls();
}

void CopyFlow::DisablePasswordControls() {
    panelOption_->CheckBoxProtectByPass->setChecked(false);
    CheckBoxProtectByPassClick();
    panelOption_->CheckBoxProtectByPass->setEnabled(false);
}

void CopyFlow::CheckBoxProtectByPassClick() {
    TPanelOption* panel = panelOption_;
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

void CopyFlow::PasswordChange() {
    // Characters, not UTF-16 units.
    panelOption_->GaugePassStrong->setProgress(int(panelOption_->Password->text().toUcs4().size()));
    if (!panelOption_->Password->text().isEmpty()) panelOption_->setPasswordMissing(false);
}

bool CopyFlow::picturesArriving() {
    // Until the last file is in, a copy would name the pictures still to come as missing. The
    // options stay open for an Ok once they are in.
    if (!hooks_.picturesArriving || !hooks_.picturesArriving()) return false;
    status_.ShowFailure(QStringLiteral("Wait until the pictures have been copied"));
    return true;
}

void CopyFlow::ButtonCopyOKClick() {
    try {
        const QString target = panelOption_->Path->text();
        if (saveType_ == QLatin1String(kSaveTypeText)) {
            {
                BusyCursor busy;
                const MessageStore& store = hooks_.store();
                WriteTextExport(store, store.SelectedPerson, toPath(target),
                                hooks_.timeSeparator());
            }
        } else if (saveType_ == QLatin1String(kSaveTypeArchive)) {
            // A ticked box means the user wants a password of his own: without one nothing is
            // written, rather than an archive that anyone who has the program can open.
            if (panelOption_->CheckBoxProtectByPass->Checked() &&
                panelOption_->Password->text().isEmpty()) {
                panelOption_->setPasswordMissing(true);
                panelOption_->Password->setFocus();
                return;
            }
            // An archive is written from the working files, which an iPhone's read-out replaces
            // one after the other: until it has found both they may not belong together, nor to
            // what was on view. The options stay open for an Ok once the run is over.
            if (hooks_.readOutUnfinished()) {
                status_.ShowFailure(QStringLiteral("Wait until the iPhone has been read"));
                return;
            }
            if (picturesArriving()) return;
            WriteArchiveCopy(target);
        } else if (saveType_ == QLatin1String(kSaveTypeWebPage)) {
            if (picturesArriving()) return;
            WriteWebPageCopy(target);
        }
        // Any other type writes nothing: the panel just closes.
        panelOption_->hide();
        hooks_.repaintAfterCopy();
        const bool webPage = saveType_ == QLatin1String(kSaveTypeWebPage);
        if (saveType_ == QLatin1String(kSaveTypeText) ||
            saveType_ == QLatin1String(kSaveTypeArchive) || webPage)
            status_.ShowOutcome(
                QStringLiteral("Saved to ") + QFileInfo(target).fileName() +
                    (webPage && webPageProblems_ > 0
                         ? QStringLiteral(", %1 files not copied").arg(webPageProblems_)
                         : QString()),
                target);
        if (saveType_ == QLatin1String(kSaveTypeText) || webPage) {
            // The text file is shown in the file manager; where none can be started, the
            // status line says so (its tooltip keeps where the copy went).
            const QString name = QFileInfo(target).fileName();
            hooks_.showInFileManager(target, [self = QPointer<CopyFlow>(this), name, target] {
                if (self)
                    self->status_.ShowOutcome(QStringLiteral("No file manager could show ") + name,
                                              target);
            });
        }
    } catch (const std::exception& e) {
        // The panel stays open with its settings, so the user can choose another path; the
        // status line says what went wrong.
        status_.ReportFailure("ButtonCopyOKClick:", QString(), e);
    }
}

void CopyFlow::WriteArchiveCopy(const QString& target) {
    const TPanelOption* panel = panelOption_;
    // An archive always carries a password: the user's own, or the default one of the settings.
    QString password = panel->CheckBoxProtectByPass->Checked() ? panel->Password->text()
                                                               : hooks_.defaultArchivePassword();
    // Seconds for a large read-out: written off the GUI thread while the window waits.
    std::filesystem::path attachments =
        hooks_.archiveAttachments ? hooks_.archiveAttachments() : std::filesystem::path();
    std::error_code ec;
    if (!attachments.empty() && !std::filesystem::is_directory(attachments, ec))
        attachments.clear();
    work_.RunArchiveWork(QStringLiteral("Writing archive"),
                         [target = toPath(target), folder = workFolder_, attachments,
                          key = password.toStdString()](const auto& progress) {
                             writeOrbxArchive(target, folder / "sdb.orb", folder / "sab.orb", key,
                                              progress, attachments);
                         });

    // Open what was written, which lists it among the saved archives, and show it.
    if (hooks_.openArchive(target, password)) {
        hooks_.showDatabases(workFolder_ / kArchiveMessageFile,
                             workFolder_ / kArchiveAddressBookFile);
        OfferCopy(true);
    } else {
        buttonCopySMS_->hide();
    }
}

void CopyFlow::WriteWebPageCopy(const QString& target) {
    // The pages are written off the GUI thread, from the conversations on view, which stay as
    // they are while the copy options are open; HEIC pictures are converted to JPEG.
    const MessageStore& store = hooks_.store();
    HtmlExportOptions options;
    options.timeSeparator = hooks_.timeSeparator();
    options.toJpeg = [](const std::filesystem::path& from, const std::filesystem::path& to) {
        return ConvertPictureToJpeg(from, to);
    };
    AttachmentResolver resolver =
        hooks_.attachmentResolver ? hooks_.attachmentResolver() : AttachmentResolver{};
    HtmlExportResult result;
    work_.RunArchiveWork(QStringLiteral("Writing web page"), [&](const auto& progress) {
        options.progress = [&progress](std::size_t done, std::size_t total) {
            if (total > 0) progress(double(done) / double(total));
        };
        result = WriteHtmlExportFromStore(store, store.SelectedPerson, toPath(target), options,
                                          resolver);
    });
    // A picture that could not be converted or copied leaves the rest of the copy as it is;
    // the status line says how many.
    webPageProblems_ = result.problems.size();
}

void CopyFlow::ButtonCopyCancelClick() {
    panelOption_->hide();
}

}  // namespace quill
