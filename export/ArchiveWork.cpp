// Long archive work of the main window: writing and unpacking run off the GUI thread while the
// window waits with the percentage on its status line; archives opened from the File menu or
// dropped onto the window.
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>
#include <exception>

#include "common/Error.h"
#include "export/CopyOptionsPanel.h"
#include "export/OrbxArchive.h"
#include "export/TreeViewByPanel.h"
#include "platform/BackgroundWork.h"
#include "platform/Paths.h"
#include "shell/FrmMain.h"
#include "widgets/Button2.h"

namespace quill {

void TFormMain::RunArchiveWork(const QString& label,
                               const std::function<void(const std::function<void(double)>&)>& job) {
    if (archiveWorkRunning_) throw Error("Another archive is being written or opened");
    const StatusLine::Shown before = Status().Save();
    QString shown;
    archiveWorkRunning_ = true;
    busy_.Hold(BusyState::Holder::ArchiveWork);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    auto finish = [&] {
        QGuiApplication::restoreOverrideCursor();
        // Other work (an iPhone's read-out reported or ended meanwhile) keeps its own hold.
        busy_.Release(BusyState::Holder::ArchiveWork);
        archiveWorkRunning_ = false;
        // The status line had nothing else to say meanwhile: its earlier text comes back, a
        // failure still as a failure, which the next success replaces.
        if (NotifierText() == shown) Status().Restore(before);
        if (closeRequested_) QTimer::singleShot(0, this, &QWidget::close);
    };
    try {
        runWhileWaiting(job, [&](int percent) {
            SetNotifierText(label + QStringLiteral(" %1%").arg(percent));
            shown = NotifierText();
        });
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void TFormMain::OpenArchiveFile(const QString& path) {
    try {
        // Not under the open copy options either: what they copy must stay on view.
        if (busy_.IsBusy() || path.isEmpty() || (PanelOption && PanelOption->isVisible())) return;
        // As a click on the archive's row: the default password first, then the prompt.
        QString password = DefaultArchivePassword();
        if (!UnZipORBXFile(path, password)) return;
        // The row that shows it remembers the password that opened it for this run.
        for (TTreeViewPanel* row : TreeViewPanels())
            if (row->Showing()) row->FilePassword = password;
        conversations_->GenerateSMSIndexPanel(WorkFolder / std::string(kArchiveMessageFile),
                                              WorkFolder / std::string(kArchiveAddressBookFile));
        OfferCopy(true);
    } catch (const std::exception& e) {
        ReportFailure("OpenArchiveFile:", QStringLiteral("Cannot open the archive"), e);
    }
}

void TFormMain::MenuOpenArchiveClick() {
    if (busy_.IsBusy()) return;
    if (!BrowseForArchive) {
        BrowseForArchive = [this] {
            return QFileDialog::getOpenFileName(this, QStringLiteral("Open Archive"), SavePath,
                                                QStringLiteral("Archives (*.orbx)"));
        };
    }
    const QString path = BrowseForArchive();
    if (!path.isEmpty()) OpenArchiveFile(path);
}

}  // namespace quill
