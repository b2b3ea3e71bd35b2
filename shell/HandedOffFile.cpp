// An archive handed over by a second start of the program.
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <exception>

#include "export/ArchiveShelf.h"
#include "export/ArchiveWork.h"
#include "export/CopyFlow.h"
#include "export/FrmEnterPass.h"
#include "export/OrbxArchive.h"
#include "shell/FrmMain.h"
#include "shell/LogClass.h"
#include "widgets/Button2.h"

namespace quill {

void TFormMain::OpenHandedOffFile(const QString& path) {
    try {
        // An archive being written or unpacked is finished first; waiting for it here would
        // hold up the very work it waits for, so the file is opened a little later.
        if (archiveWork_->ArchiveWorkRunning()) {
            QTimer::singleShot(200, this, [this, path] { OpenHandedOffFile(path); });
            return;
        }
        // The hand-off arrives while the window is waiting for a password of another archive:
        // the earlier prompt is answered first, so that no archive is dropped and the sender
        // goes on waiting meanwhile.
        if (TFormEnterPass* shown = shelf_->FormEnterPass(); shown && shown->isVisible()) {
            QEventLoop waiting;
            connect(shown, &QDialog::finished, &waiting, &QEventLoop::quit);
            // A prompt can also go away without finishing (hidden, or freed with the window).
            QPointer<TFormEnterPass> prompt = shown;
            QTimer check;
            connect(&check, &QTimer::timeout, &waiting, [&] {
                if (!prompt || !prompt->isVisible()) waiting.quit();
            });
            check.start(200);
            waiting.exec();
            // The earlier archive is opened once its prompt has returned; this one after it.
            QTimer::singleShot(0, this, [this, path] { OpenHandedOffFile(path); });
            return;
        }
        QString password = shelf_->DefaultArchivePassword();
        if (shelf_->UnZipORBXFile(path, password)) {
            conversations_->GenerateSMSIndexPanel(
                WorkFolder / std::string(kArchiveMessageFile),
                WorkFolder / std::string(kArchiveAddressBookFile));
            copy_->OfferCopy(true);
        }
    } catch (const std::exception& e) {
        statusLine_->ReportFailure("OpenHandedOffFile:", QStringLiteral("Cannot open ") + path, e);
    }
    ShowFormMain();
}

}  // namespace quill
