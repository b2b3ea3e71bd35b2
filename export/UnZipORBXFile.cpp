// Opening an archive into the work folder, with the password prompt where the password that
// was tried does not open it.
#include <QFileInfo>
#include <exception>
#include <string>
#include <vector>

#include "export/FrmEnterPass.h"
#include "export/OrbxArchive.h"
#include "export/TreeViewByPanel.h"
#include "platform/Paths.h"
#include "shell/FrmMain.h"
#include "shell/LogClass.h"

namespace quill {

QString TFormMain::DefaultArchivePassword() const {
    return settings_ ? settings_->value(kDefaultArchivePasswordSetting)
                     : QString::fromLatin1(kDefaultArchivePassword);
}

bool TFormMain::UnZipORBXFile(const QString& path, QString& password) {
    try {
        if (path.isEmpty() || !QFileInfo(path).isFile()) return false;
        ensureTreeParts();
        if (ArchiveWorkRunning()) {
            SetNotifierText(QStringLiteral("Another archive is being written or opened"));
            return false;
        }
        QString tried = password;
        bool firstPrompt = true;
        for (;;) {
            // A window that has closed has removed its unpacked copies: it makes no new ones
            // (the end of the session can close it while the password prompt waits).
            if (closed_) return false;
            ArchiveProblem problem;
            ArchiveExtraction result = ArchiveExtraction::Failed;
            // Unpacking a large archive takes seconds: it runs off the GUI thread, and what it
            // logs is written here once it is done.
            std::vector<std::string> logged;
            const std::filesystem::path archive = toPath(path), folder = WorkFolder;
            const std::string key = tried.toStdString();
            auto writeLog = [&] {
                for (const std::string& line : logged)
                    TLogClass::AppendLogNoThrow(line);
            };
            try {
                RunArchiveWork(QStringLiteral("Opening archive"), [&](const auto& progress) {
                    result = extractOrbxArchive(
                        archive, folder, key,
                        [&logged](const std::string& text) { logged.push_back(text); }, &problem,
                        progress);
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
                ShowFailure(result == ArchiveExtraction::Damaged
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
                    if (BackupFileList) BackupFileList->Add(shellPath.toStdString());
                }
                return true;
            }

            // One prompt at a time: an archive handed over while the prompt waits for
            // another one is not opened. Nor does a window that is closing ask for anything.
            if (FormEnterPass->isVisible() || closed_ || closeRequested_) return false;
            FormEnterPass->PromptText =
                QStringLiteral("File ") + path + QStringLiteral("\r\n") +
                (firstPrompt ? QStringLiteral("Need Password, Please Enter The Password.")
                             : QStringLiteral("Wrong Password, Please Reenter."));
            firstPrompt = false;
            FormEnterPass->Cancelled = false;
            FormEnterPass->exec();
            if (FormEnterPass->Cancelled) {
                for (TTreeViewPanel* row : TreeViewPanels())
                    row->setShowing(false);
                conversations_->FreeBasePanelComponent();
                conversations_->FreeNewBasePanelComponent();
                return false;
            }
            // Closed by OK or by the window system: the last entry is tried.
            tried = FormEnterPass->EnteredPassword;
        }
    } catch (const std::exception& e) {
        ReportFailure("UnZipORBXFile: ", QStringLiteral("Cannot open the archive"), e);
        return false;
    }
}

}  // namespace quill
