#include "platform/FileManager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace quill {

void showInFileManager(const QString& file, const std::function<void()>& failed) {
    const QFileInfo info(file);
    const QUrl folder = QUrl::fromLocalFile(info.absolutePath());
    const auto openFolder = [folder, failed] {
        if (!QDesktopServices::openUrl(folder) && failed) failed();
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The strict form of the address (spaces and non-ASCII letters percent-encoded), which every
    // file manager understands.
    call << QStringList{QString::fromLatin1(
                QUrl::fromLocalFile(info.absoluteFilePath()).toEncoded())}
         << QString();
    // The answer is awaited in the background: a file manager that is slow to start must not
    // freeze the window. Without one, the folder is opened instead.
    auto* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [openFolder](QDBusPendingCallWatcher* w) {
                         if (w->isError()) openFolder();
                         w->deleteLater();
                     });
}

}  // namespace quill
