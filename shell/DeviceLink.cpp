// The main window's side of the window link: the receiver of the device connector's reports
// and of a second start's hand-off, the connector's launch and its close.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTimer>
#include <exception>

#include "export/ArchiveShelf.h"
#include "export/CopyFlow.h"
#include "link/CopyDataReport.h"
#include "platform/Paths.h"
#include "platform/WindowLink.h"
#include "shell/FrmMain.h"
#include "shell/LogClass.h"
#include "widgets/Button1.h"
#include "widgets/Button2.h"

namespace quill {

namespace {

constexpr const char* kConnectorName = "quillink";
// Every connector left running gets its close message; more than this many is not a leftover
// but a fault, and the window closes without waiting for the rest.
constexpr int kMaxConnectors = 32;
// How long the close waits for one connector to take its close message.
constexpr int kConnectorCloseTimeoutMs = 3000;
// A connector that ends by itself is started again, at most this many times a minute.
constexpr int kConnectorStartsPerMinute = 3;

}  // namespace

QString TFormMain::ConnectorProgram() const {
    if (!connectorProgram_.isEmpty()) return connectorProgram_;
    const QString programFolder = QCoreApplication::applicationDirPath();
    // An installed program runs the connector installed with it.
    if (const auto tree = installedTreeOf(programFolder))
        return tree->helperFolder + u'/' + QString::fromLatin1(kConnectorName);
    const QString inWorkFolder = toQString(WorkFolder / kConnectorName);
    if (QFileInfo(inWorkFolder).isExecutable()) return inWorkFolder;
    return programFolder + u'/' + QString::fromLatin1(kConnectorName);
}

void TFormMain::StartConnector() {
    // The window becomes reachable first, so that the connector finds it when it starts.
    linkReceiver_ = std::make_unique<WindowLinkReceiver>(QString::fromLatin1(kClassName), Caption(),
                                                         [this](const WindowMessage& message) {
                                                             if (message.message == WM_COPYDATA)
                                                                 WMCopyData(message);
                                                             return qint64{0};
                                                         });
    if (!linkReceiver_->listen()) {
        TLogClass::AppendLogNoThrow("StartConnector:The window link cannot listen: " +
                                    linkReceiver_->errorString().toStdString());
    }
    LaunchConnector();
}

void TFormMain::LaunchConnector() {
    if (closed_ || connectorClosing_) return;
    // Started with no arguments and not waited for; watched, so that a connector that dies is
    // replaced and devices do not go unseen.
    if (!connectorProcess_) {
        connectorProcess_ = new QProcess(this);
        connectorProcess_->setProcessChannelMode(QProcess::ForwardedChannels);
        connect(connectorProcess_, &QProcess::finished, this, &TFormMain::ConnectorEnded);
    }
    if (!connectorClock_.isValid()) connectorClock_.start();
    connectorStartTimes_.push_back(connectorClock_.elapsed());
    const QString program = ConnectorProgram();
    if (!QFileInfo(program).isExecutable()) {
        TLogClass::AppendLogNoThrow("StartConnector:Cannot start " + program.toStdString());
        return;
    }
    connectorProcess_->start(program, {});
}

void TFormMain::ConnectorEnded(int exitCode, QProcess::ExitStatus status) {
    // Ending with 0 is a connector told to end (its close message, the session's end).
    if (closed_ || connectorClosing_ || (status == QProcess::NormalExit && exitCode == 0)) return;
    const std::string how = status == QProcess::CrashExit
                                ? "was killed or crashed"
                                : "ended with code " + std::to_string(exitCode);
    // Starts of the last minute decide when the next may come.
    const qint64 clock = connectorClock_.elapsed();
    while (!connectorStartTimes_.empty() && clock - connectorStartTimes_.front() >= 60000)
        connectorStartTimes_.pop_front();
    qint64 delay = 0;
    if (int(connectorStartTimes_.size()) >= kConnectorStartsPerMinute)
        delay = connectorStartTimes_.front() + 60000 - clock;
    TLogClass::AppendLogNoThrow(
        "StartConnector:The device connector " + how + "; it is started again" +
        (delay > 0 ? " in " + std::to_string((delay + 999) / 1000) + " s" : std::string()));
    QTimer::singleShot(std::chrono::milliseconds(delay), this, [this] { LaunchConnector(); });
}

void TFormMain::CloseConnector() {
    // A connector that ends from here on is not replaced.
    connectorClosing_ = true;
    // Every connector window, one after the other, also one left over from an earlier run; a
    // connector that does not take its close message in time is not sent it again.
    QSet<QString> closed;
    const QString connector = QString::fromLatin1(kConnectorClass);
    for (int pass = 0; pass < kMaxConnectors; ++pass) {
        std::optional<WindowHandle> next;
        for (const WindowHandle& window : findWindows(connector, connector)) {
            if (!closed.contains(window.address)) {
                next = window;
                break;
            }
        }
        if (!next) break;
        closed.insert(next->address);
        sendDestroy(*next, 1, 1, kConnectorCloseTimeoutMs);
    }
    // Reports that connectors sent while they were being closed have been answered; the window
    // is unreachable from here on.
    linkReceiver_.reset();
}

void TFormMain::WMCopyData(const WindowMessage& message) {
    // Once the window is closing, nothing starts any more.
    if (closed_) return;
    try {
        const CopyDataReport report = ClassifyCopyData(
            std::string_view(message.data.constData(), static_cast<size_t>(message.data.size())),
            DevicePresent, detachPending_);
        // A "2" that no serial followed: the sender does not name the departed device.
        if (detachPending_ && report.kind != CopyDataKind::DetachedSerial) DeviceLeft();
        switch (report.kind) {
            case CopyDataKind::Attached:
                // The list and the status line wait for the serial.
                DevicePresent = true;
                busy_.Hold(BusyState::Holder::ReadOut);
                NoteDeviceAttached();
                break;
            case CopyDataKind::Serial:
                attachedSerial_ = QString::fromLatin1(report.text);
                StartBackupRun(attachedSerial_);
                break;
            case CopyDataKind::Detached:
                // Busy, the scan and a running backup go on as they are.
                SetNotifierText(QStringLiteral("iPhone Connection Lost"));
                DevicePresent = false;
                if (ButtonMessages->isVisible()) ButtonMessages->hide();
                copy_->WithdrawCopy();
                shelf_->ChangeDeviceRow(QStringLiteral("No iPhone Detected"),
                                        QStringLiteral("Your iPhone Devices"));
                NoteDeviceDetached();
                break;
            case CopyDataKind::DetachedSerial:
                NoteDetachedSerial(QString::fromLatin1(report.text));
                break;
            case CopyDataKind::HandOff:
                OpenHandedOffFile(QFile::decodeName(QByteArray::fromStdString(report.text)));
                break;
            case CopyDataKind::Ignored:
                break;
        }
    } catch (const std::exception& e) {
        TLogClass::AppendLogNoThrow(std::string("WMCopyData:") + e.what());
    }
}

}  // namespace quill
