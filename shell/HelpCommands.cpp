// The help, web-site and update commands: help shows the user guide shipped beside the program,
// the others hand an address of the maker's site to the desktop's default handler. When no
// handler can be started, the status line says so.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <exception>

#include "platform/Paths.h"
#include "shell/FrmMain.h"
#include "shell/LogClass.h"
#include "widgets/SkinPanel.h"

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

QUrl TFormMain::WebPageUrl(int kind) {
    switch (kind) {
        case kHomePage:
            return makerPage({});
        case kHowToPage:
            return makerPage(QStringLiteral("how-to-transfer-sms-from-iphone-to-computer.html"));
        default:
            return {};
    }
}

QUrl TFormMain::UpdateCheckUrl() {
    QUrl url = makerPage(QStringLiteral("updatequillsms-5000.php"));
    url.setQuery(QStringLiteral("v=") + QString::fromLatin1(kProgramVersion).remove(u'.'));
    return url;
}

bool TFormMain::OpenWebPage(int kind) {
    const QUrl url = WebPageUrl(kind);
    return !url.isValid() || OpenUrl(url);
}

QString TFormMain::HelpFile() const {
    // The user guide: beside the program (a build tree or a portable folder), or in the data
    // folder of an installed tree.
    const QString programFolder = QCoreApplication::applicationDirPath();
    QString guide = programFolder + u'/' + QString::fromLatin1(kUserGuideName);
    if (const auto tree = installedTreeOf(programFolder))
        guide = tree->dataFolder + u'/' + QString::fromLatin1(kUserGuideName);
    if (QFileInfo(guide).isFile()) return guide;
    const QString helpFile = toQString(WorkFolder / kHelpFileName);
    return QFileInfo(helpFile).isFile() ? helpFile : guide;
}

void TFormMain::SayNoBrowser() {
    ShowFailure(QStringLiteral("No web browser could be started"));
}

void TFormMain::XP_ButtonSmall2Click() {
    // The user guide shipped beside the program, in the desktop's browser.
    try {
        const QString guide = HelpFile();
        if (!QFileInfo(guide).isFile()) {
            ReportFailure("XP_ButtonSmall2Click:", QString(),
                          "The user guide is missing: " + guide.toStdString());
            return;
        }
        if (!OpenUrl(QUrl::fromLocalFile(guide)))
            ShowFailure(QStringLiteral("No web browser could show the user guide"));
    } catch (const std::exception& e) {
        ReportFailure("XP_ButtonSmall2Click:", QStringLiteral("Cannot show the user guide"), e);
    }
}

void TFormMain::Help1Click() {
    XP_ButtonSmall2Click();
}

void TFormMain::Label3Click() {
    try {
        if (!OpenWebPage(kHomePage)) SayNoBrowser();
    } catch (const std::exception& e) {
        ReportFailure("Label3Click:", QStringLiteral("Cannot open the web page"), e);
    }
}

void TFormMain::ButtonWebSiteClick() {
    try {
        if (!OpenWebPage(kHomePage)) SayNoBrowser();
        Notifier->setFocus();
    } catch (const std::exception& e) {
        ReportFailure("ButtonWebSiteClick:", QStringLiteral("Cannot open the web page"), e);
    }
}

void TFormMain::CheckUpdate1Click() {
    try {
        if (!OpenUrl(UpdateCheckUrl())) SayNoBrowser();
    } catch (const std::exception& e) {
        ReportFailure("CheckUpdate1Click:", QStringLiteral("Cannot open the web page"), e);
    }
}

}  // namespace quill
