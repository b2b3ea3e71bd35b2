// The archive file type of the desktop: registered at every start, so that it always names the
// program file that was started last.
#include <QCoreApplication>
#include <exception>

#include "platform/FileAssociation.h"
#include "resources/Art.h"
#include "shell/FrmMain.h"
#include "shell/LogClass.h"

namespace quill {

QImage TFormMain::RenderArchiveIcon(int size) {
    return art::archiveIcon(size);
}

void TFormMain::SetAssociatedExt() {
    try {
        FileTypeRegistration type;
        type.extension = QStringLiteral(".orbx");
        type.typeName = QStringLiteral("QuillSMS.orbx");
        type.program = QCoreApplication::applicationFilePath();
        type.contentType = QString::fromLatin1(kArchiveContentType);
        type.icon = RenderArchiveIcon(48);
        type.displayName = QStringLiteral("Quillet SMS Encrypt File");
        type.programName = QString::fromLatin1(kApplicationTitle);
        RegisterFileType(type);
    } catch (const std::exception& e) {
        statusLine_->ReportFailure(
            "SetAssociatedExt:", QStringLiteral("Cannot register .orbx files"), e);
    }
}

}  // namespace quill
