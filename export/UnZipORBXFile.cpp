// Opening an archive into the work folder, with the password prompt where the password that
// was tried does not open it; archives opened from the File menu or dropped onto the window.
#include <QFileDialog>
#include <QFileInfo>
#include <exception>
#include <string>
#include <vector>

#include "common/BusyState.h"
#include "export/ArchiveShelf.h"
#include "export/ArchiveWork.h"
#include "export/BackupFileList.h"
#include "export/FrmEnterPass.h"
#include "export/OrbxArchive.h"
#include "export/TreeViewByPanel.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "widgets/StatusLine.h"

namespace quill {

QString ArchiveShelf::DefaultArchivePassword() const {
    return settings_ ? settings_->value(kDefaultArchivePasswordSetting)
                     : QString::fromLatin1(kDefaultArchivePassword);
}

bool ArchiveShelf::UnZipORBXFile(const QString& path, QString& password) {
    try {
        if (path.isEmpty() || !QFileInfo(path).isFile()) return false;
        ensureTreeParts();
        if (work_.ArchiveWorkRunning()) {
            status_.SetNotifierText(QStringLiteral("Another archive is being written or opened"));
            return false;
        }
        QString tried = password;
        bool firstPrompt = true;
        for (;;) {
            // A window that has closed has removed its unpacked copies: it makes no new ones
            // (the end of the session can close it while the password prompt waits).
            if (hooks_.windowClosed()) return false;
            ArchiveProblem problem;
            // The archive's attachments go to a folder of their own beside the unpacked
            // databases, as readable copies that go with them (see ArchiveShelf.h).
            RestoredAttachments restored;
            restored.folder = workFolder_ / std::string(kArchiveAttachmentsFolder);
            ArchiveExtraction result = ArchiveExtraction::Failed;
            // Unpacking a large archive takes seconds: it runs off the GUI thread, and what it
            // logs is written here once it is done.
            std::vector<std::string> logged;
            const std::filesystem::path archive = toPath(path), folder = workFolder_;
            const std::string key = tried.toStdString();
            auto writeLog = [&] {
                for (const std::string& line : logged)
                    log_(line);
            };
            try {
                work_.RunArchiveWork(QStringLiteral("Opening archive"), [&](const auto& progress) {
                    result = extractOrbxArchive(
                        archive, folder, key,
                        [&logged](const std::string& text) { logged.push_back(text); }, &problem,
                        progress, &restored);
                });
            } catch (...) {
                writeLog();
                throw;
            }
            writeLog();
            // Damage, an encryption the program cannot read or a file it cannot write is no
            // password problem: it was logged, the status line says what it is, and no prompt
            // asks for a password that cannot help.
            if (result == ArchiveExtraction::Damaged ||
                result == ArchiveExtraction::UnsupportedEncryption ||
                result == ArchiveExtraction::Failed) {
                const QString entry = QString::fromStdString(problem.entry);
                status_.ShowFailure(result == ArchiveExtraction::Damaged
                                        ? QStringLiteral("The archive is damaged: ") + entry
                                    : result == ArchiveExtraction::UnsupportedEncryption
                                        ? QStringLiteral("Unsupported encryption: ") + entry
                                        : QStringLiteral("Cannot unpack: ") +
                                              QString::fromStdString(problem.reason));
                return false;
            }
            if (result == ArchiveExtraction::Extracted) {
                password = tried;
                const QString shellPath = GetShellPath(path);
                bool listed = false;
                for (TTreeViewPanel* row : TreeViewPanels()) {
                    const bool match = !row->IsHeader && row->FilePath == shellPath;
                    row->setShowing(match);
                    listed = listed || match;
                }
                if (!listed) {
                    TTreeViewPanel* row =
                        AddTreeViewPanel(0, 3, password, shellPath, shellPath,
                                         QFileInfo(shellPath).fileName(), kNextArchiveNumber);
                    if (row) row->setShowing(true);
                    if (backupFileList_) backupFileList_->Add(shellPath.toStdString());
                }
                return true;
            }

            // One prompt at a time: an archive handed over while the prompt waits for
            // another one is not opened. Nor does a window that is closing ask for anything.
            if (formEnterPass_->isVisible() || hooks_.windowClosed() || hooks_.closeRequested())
                return false;
            formEnterPass_->PromptText =
                QStringLiteral("File ") + path + QStringLiteral("\r\n") +
                (firstPrompt ? QStringLiteral("Need Password, Please Enter The Password.")
                             : QStringLiteral("Wrong Password, Please Reenter."));
            firstPrompt = false;
            formEnterPass_->Cancelled = false;
            formEnterPass_->exec();
            if (formEnterPass_->Cancelled) {
                for (TTreeViewPanel* row : TreeViewPanels())
                    row->setShowing(false);
                hooks_.clearView();
                return false;
            }
            // Closed by OK or by the window system: the last entry is tried.
            tried = formEnterPass_->EnteredPassword;
        }
    } catch (const std::exception& e) {
        status_.ReportFailure("UnZipORBXFile: ", QStringLiteral("Cannot open the archive"), e);
        return false;
    }
}

void ArchiveShelf::OpenArchiveFile(const QString& path) {
    try {
        // Not under the open copy options either: what they copy must stay on view.
        if (busy_.IsBusy() || path.isEmpty() || hooks_.copyOptionsShown()) return;
        // As a click on the archive's row: the default password first, then the prompt.
        QString password = DefaultArchivePassword();
        if (!UnZipORBXFile(path, password)) return;
        // The row that shows it remembers the password that opened it for this run.
        for (TTreeViewPanel* row : TreeViewPanels())
            if (row->Showing()) row->FilePassword = password;
        hooks_.showDatabases(workFolder_ / std::string(kArchiveMessageFile),
                             workFolder_ / std::string(kArchiveAddressBookFile));
        hooks_.offerCopy(true);
    } catch (const std::exception& e) {
        status_.ReportFailure("OpenArchiveFile:", QStringLiteral("Cannot open the archive"), e);
    }
}

void ArchiveShelf::MenuOpenArchiveClick() {
    if (busy_.IsBusy()) return;
    if (!BrowseForArchive) {
        BrowseForArchive = [this] {
            return QFileDialog::getOpenFileName(window_, QStringLiteral("Open Archive"),
                                                hooks_.savePath(),
                                                QStringLiteral("Archives (*.orbx)"));
        };
    }
    const QString path = BrowseForArchive();
    if (!path.isEmpty()) OpenArchiveFile(path);
}

}  // namespace quill
