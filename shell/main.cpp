// quillsms: the GUI program. It runs once per user session; a second start hands the file
// named on its command line to the running program and ends.
#include <QApplication>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "link/HandOff.h"
#include "platform/QuitSignals.h"
#include "platform/SingleInstance.h"
#include "shell/BuildInfo.h"
#include "shell/FrmMain.h"
#include "widgets/SkinFonts.h"

namespace {

constexpr const char* kInstanceLockName = "Morwen Quillet SMS";

void complain(const QString& text) {
    std::fprintf(stderr, "quillsms: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// `--version` and `--help`, each alone on the command line, answer without a window, a lock
// or a display; anything else is the archive to open (a file named so is given as ./--help).
std::optional<int> answerQuestion(int argc, char** argv) {
    if (argc != 2) return std::nullopt;
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("quillsms %s\n", quill::kProgramVersion);
        return 0;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::printf(
            "Usage: quillsms [ARCHIVE.orbx]\n"
            "       quillsms --version | --help\n\n"
            "Copies an iPhone's text messages and contacts to this computer and shows them as\n"
            "conversations. An .orbx archive named on the command line is opened at start-up,\n"
            "or handed to the quillsms already running.\n\n"
            "See the manual page quillsms(1): man quillsms\n");
        return 0;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> answered = answerQuestion(argc, argv)) return *answered;
    const QString name = QString::fromLatin1(kInstanceLockName);
    std::optional<quill::SingleInstanceLock> lock;
    try {
        lock.emplace(name);
        if (lock->state() == quill::SingleInstanceLock::State::HeldByOther) {
            const QString file = argc > 1 ? QFile::decodeName(argv[1]) : QString();
            QString message;
            const quill::HandOffOutcome outcome = quill::HandOffToRunningInstance(
                file, QString::fromLatin1(quill::TFormMain::kClassName),
                QString::fromLatin1(quill::TFormMain::kCaption),
                [&] {
                    lock.emplace(name);
                    return lock->state() == quill::SingleInstanceLock::State::Owned;
                },
                &message);
            switch (outcome) {
                case quill::HandOffOutcome::Delivered:
                    return 0;
                case quill::HandOffOutcome::NothingToHand:
                    if (!message.isEmpty()) complain(message);
                    return 0;
                case quill::HandOffOutcome::NoAnswer:
                    // A send may still be waiting on its own thread: end without tearing down
                    // what it uses.
                    complain(message);
                    std::_Exit(1);
                case quill::HandOffOutcome::LockFreed:
                    break;  // the running program has ended: this start takes its place
            }
        }
    } catch (const std::exception& e) {
        complain(QString::fromLocal8Bit(e.what()));
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillsms"));
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(quill::kApplicationTitle));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(quill::kDesktopId));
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
