// quillsms: the GUI program.
#include <QApplication>

#include "shell/FrmMain.h"
#include "widgets/SkinFonts.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillsms"));
    quill::installFontSubstitutions();
    quill::TFormMain form;
    form.show();
    return QApplication::exec();
}
