// quillsms: the GUI program.
#include <QApplication>

#include "platform/QuitSignals.h"
#include "shell/FrmMain.h"
#include "widgets/SkinFonts.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillsms"));
    quill::installFontSubstitutions();
    quill::TFormMain form;
    // The end of the session closes the window as its close button does: settings and lists
    // are written and the connector ends.
    quill::onQuitSignals(&form, [&form] {
        form.close();
        QApplication::quit();
    });
    form.show();
    return QApplication::exec();
}
