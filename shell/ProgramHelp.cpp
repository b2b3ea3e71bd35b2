// The help, web-site and update commands.
#include "shell/ProgramHelp.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <exception>

#include "platform/Paths.h"
#include "shell/BuildInfo.h"
#include "widgets/StatusLine.h"

namespace quill {

namespace {

QUrl makerPage(const QString& path) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QString::fromLatin1(kMakerHost));
    url.setPath(QStringLiteral("/") + path);
    return url;
}

}  // namespace

ProgramHelp::ProgramHelp(StatusLine& status, const std::filesystem::path& workFolder)
    : OpenUrl([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      status_(status),
      workFolder_(workFolder) {}

QUrl ProgramHelp::WebPageUrl(int kind) {
    switch (kind) {
        case kHomePage:
            return makerPage({});
        case kHowToPage:
            return makerPage(QStringLiteral("how-to-transfer-sms-from-iphone-to-computer.html"));
        default:
            return {};
    }
}

QUrl ProgramHelp::UpdateCheckUrl() {
    QUrl url = makerPage(QStringLiteral("updatequillsms-5000.php"));
    url.setQuery(QStringLiteral("v=") + QString::fromLatin1(kProgramVersion).remove(u'.'));
    return url;
}

bool ProgramHelp::OpenWebPage(int kind) {
    const QUrl url = WebPageUrl(kind);
    return !url.isValid() || OpenUrl(url);
}

QString ProgramHelp::HelpFile() const {
    // The user guide: beside the program (a build tree or a portable folder), or in the data
    // folder of an installed tree.
    const QString programFolder = QCoreApplication::applicationDirPath();
    QString guide = programFolder + u'/' + QString::fromLatin1(kUserGuideName);
    if (const auto tree = installedTreeOf(programFolder))
        guide = tree->dataFolder + u'/' + QString::fromLatin1(kUserGuideName);
    if (QFileInfo(guide).isFile()) return guide;
    const QString helpFile = toQString(workFolder_ / kHelpFileName);
    return QFileInfo(helpFile).isFile() ? helpFile : guide;
}

void ProgramHelp::SayNoBrowser() {
    status_.ShowFailure(QStringLiteral("No web browser could be started"));
}

void ProgramHelp::ShowUserGuide(const char* label) {
    try {
        const QString guide = HelpFile();
        if (!QFileInfo(guide).isFile()) {
            status_.ReportFailure(label, QString(),
                                  "The user guide is missing: " + guide.toStdString());
            return;
        }
        if (!OpenUrl(QUrl::fromLocalFile(guide)))
            status_.ShowFailure(QStringLiteral("No web browser could show the user guide"));
    } catch (const std::exception& e) {
        status_.ReportFailure(label, QStringLiteral("Cannot show the user guide"), e);
    }
}

void ProgramHelp::ShowHomePage(const char* label) {
    try {
        if (!OpenWebPage(kHomePage)) SayNoBrowser();
    } catch (const std::exception& e) {
        status_.ReportFailure(label, QStringLiteral("Cannot open the web page"), e);
    }
}

void ProgramHelp::CheckUpdate(const char* label) {
    try {
        if (!OpenUrl(UpdateCheckUrl())) SayNoBrowser();
    } catch (const std::exception& e) {
        status_.ReportFailure(label, QStringLiteral("Cannot open the web page"), e);
    }
}

}  // namespace quill
