// The help, web-site and update commands: each hands an address to the desktop's default
// handler and reads no answer.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <exception>

#include "platform/Paths.h"
#include "shell/FrmMain.h"
#include "shell/LogClass.h"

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

void TFormMain::OpenWebPage(int kind) {
    const QUrl url = WebPageUrl(kind);
    if (url.isValid()) OpenUrl(url);
}

QString TFormMain::HelpFile() const {
    const QString helpFile = toQString(WorkFolder / kHelpFileName);
    if (QFileInfo(helpFile).isFile()) return helpFile;
    // The user guide: beside the program (a build tree or a portable folder), or in the data
    // folder of an installed tree.
    const QString programFolder = QCoreApplication::applicationDirPath();
    QString guide = programFolder + u'/' + QString::fromLatin1(kUserGuideName);
    if (const auto tree = installedTreeOf(programFolder))
        guide = tree->dataFolder + u'/' + QString::fromLatin1(kUserGuideName);
    return QFileInfo(guide).isFile() ? guide : helpFile;
}

void TFormMain::XP_ButtonSmall2Click() {
    // Help is a convenience: whatever goes wrong is dropped without a trace.
    try {
        OpenWebPage(kHowToPage);
    } catch (const std::exception&) {
    }
}

void TFormMain::Help1Click() {
    XP_ButtonSmall2Click();
}

void TFormMain::Label3Click() {
    try {
        OpenWebPage(kHomePage);
    } catch (const std::exception& e) {
        ReportFailure("Label3Click:", QStringLiteral("Cannot open the web page"), e);
    }
}

void TFormMain::ButtonWebSiteClick() {
    try {
        OpenWebPage(kHomePage);
        Notifier->setFocus();
    } catch (const std::exception& e) {
        ReportFailure("ButtonWebSiteClick:", QStringLiteral("Cannot open the web page"), e);
    }
}

void TFormMain::CheckUpdate1Click() {
    try {
        OpenUrl(UpdateCheckUrl());
    } catch (const std::exception&) {
    }
}

}  // namespace quill
