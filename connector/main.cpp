// quillink: the device connector. It runs without a window of its own beside the desktop
// program, watches for devices and reports to the program's main window, through the window
// link: "3" and the serial for an attached iPhone, "2" and the serial for any detached device
// (a receiver that knows only the bare "2" ignores the serial that follows). It takes no
// arguments but --version; QUILLINK_DEVICE_SCRIPT names a device script that stands in for real
// devices.
#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/BuildInfo.h"
#include "common/Error.h"
#include "connector/DeviceLibrary.h"
#include "connector/MobileDeviceLibrary.h"
#include "connector/SimulatedDevices.h"
#include "link/CopyDataReport.h"
#include "platform/Paths.h"
#include "platform/QuitSignals.h"
#include "platform/WindowLink.h"
#include "shell/LogClass.h"

using namespace quill;
using namespace quill::connector;

namespace {

const QString szClassName = QStringLiteral("quilletsmsconnecter");
const QString kMainFormClass = QStringLiteral("TFormMain");
const QString kMainFormCaption = QStringLiteral("morwenquilletsms");
const char* const kDeviceScriptVariable = "QUILLINK_DEVICE_SCRIPT";

std::unique_ptr<WindowLinkReceiver> selfwindow;  // this program's window on the link
quint64 selfhwnd = 0;                            // its number, sent with every report
std::optional<WindowHandle> MainFormHandle;      // looked up once, at the start
std::unique_ptr<DeviceLibrary> library;
DeviceRef iPhone;  // the device of the latest notification
DeviceRef GhAFC;   // the device whose file-service connection was opened last
bool connected = false;

// Attached devices whose user has not answered "Trust This Computer" yet, by serial, with the
// moment their waiting ends.
std::map<std::string, std::chrono::steady_clock::time_point> pendingPairings;

void logProblem(const std::string& text) {
    std::cerr << "quillink: " << text << std::endl;
    TLogClass::AppendLogNoThrow("quillink:" + text);
}

// Sends one report to the main window; without a main window it is lost.
void SendReport(const QByteArray& bytes) {
    if (!MainFormHandle) return;
    sendCopyData(*MainFormHandle, selfhwnd, 0, bytes);
}

// The one-character reports carry a byte count of 3: the digit, its zero and a zero more.
void SendDigitReport(char digit) {
    SendReport(QByteArray(1, digit) + QByteArray(2, '\0'));
}

enum class ConnectResult { Connected, Failed, Pending };

// Connects to the device in iPhone and starts a session; the first failure ends it and nothing
// is undone.
ConnectResult connect() {
    DeviceRecord& device = *iPhone;
    if (library->DeviceConnect(device) != 0) return ConnectResult::Failed;
    if (library->DeviceIsPaired(device) == 0) return ConnectResult::Failed;
    const int validation = library->DeviceValidatePairing(device);
    if (validation == kPairingPending) return ConnectResult::Pending;
    if (validation != 0) return ConnectResult::Failed;
    if (library->DeviceStartSession(device) != 0) return ConnectResult::Failed;
    return ConnectResult::Connected;
}

void retryPairing(const DeviceRef& device);

// An attached device: a session, its information record, and the reports for an iPhone.
void deviceAttached(const DeviceRef& device) {
    iPhone = device;
    const ConnectResult result = connect();
    connected = result == ConnectResult::Connected;
    if (result == ConnectResult::Pending) {
        // The phone asks its user to trust this computer (or is locked): ask again shortly,
        // until the user has answered or the wait is over.
        auto [it, added] = pendingPairings.try_emplace(
            device->serial, std::chrono::steady_clock::now() + library->PairingWaitLimit());
        if (std::chrono::steady_clock::now() + library->PairingRetryInterval() > it->second) {
            pendingPairings.erase(it);
            return;
        }
        QTimer::singleShot(library->PairingRetryInterval(), qApp,
                           [device] { retryPairing(device); });
        return;
    }
    pendingPairings.erase(device->serial);
    if (!connected) return;

    library->DeviceStartService(*device, "com.apple.afc");
    library->AFCConnectionOpen(*device);
    GhAFC = device;
    if (library->AFCDeviceInfoOpen(*device) != 0) return;
    bool successfind = false;
    const char* key = nullptr;
    const char* value = nullptr;
    while (library->AFCKeyValueRead(*device, key, value) && key && value) {
        if (std::string_view(key).find("Model") != std::string_view::npos &&
            std::string_view(value).find("iPhone") != std::string_view::npos)
            successfind = true;
    }
    library->AFCKeyValueClose(*device);
    if (!successfind) return;

    SendDigitReport('3');
    // Serials of every generation: 40 hexadecimal digits, or the 25-character form.
    const std::string& serial = device->serial;
    if (!IsDeviceSerial(serial)) return;
    std::cout << serial << std::endl;
    SendReport(QByteArray::fromStdString(serial) + '\0');
}

void retryPairing(const DeviceRef& device) {
    // Only while the same device is still attached and waiting.
    if (!pendingPairings.contains(device->serial)) return;
    deviceAttached(device);
}

void device_notification_callback(const DeviceNotification& info) {
    iPhone = info.device;
    if (info.message == kDeviceAttached) {
        pendingPairings.erase(info.device->serial);
        deviceAttached(info.device);
    } else if (info.message == kDeviceDetached) {
        pendingPairings.erase(info.device->serial);
        SendDigitReport('2');
        // Which device left, so that the program's run of another device goes on.
        if (IsDeviceSerial(info.device->serial))
            SendReport(QByteArray::fromStdString(info.device->serial) + '\0');
    }
}

// WM_DESTROY (and WM_CLOSE, whose default handling destroys the window) ends the message loop
// with exit code 0; every other message gets the default handling, which does nothing here.
qint64 WindowProcedure(const WindowMessage& message) {
    if (message.message == WM_DESTROY || message.message == WM_CLOSE) {
        // Gone from the link at once, so that a closing main window does not find it again.
        selfwindow->stopListening();
        QCoreApplication::exit(0);
    }
    return 0;
}

std::unique_ptr<DeviceLibrary> makeDeviceLibrary() {
    const QString scriptFile = qEnvironmentVariable(kDeviceScriptVariable);
    if (scriptFile.isEmpty()) return std::make_unique<MobileDeviceLibrary>();
    QFile file(scriptFile);
    if (!file.open(QIODevice::ReadOnly))
        throw Error("Cannot read the device script " + scriptFile.toStdString());
    return std::make_unique<SimulatedDevices>(ParseDeviceScript(file.readAll().toStdString()));
}

}  // namespace

int main(int argc, char** argv) {
    // The one argument it knows; any other is ignored, as the program takes none.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("quillink %s\n", kProgramVersion);
        return 0;
    }
    QCoreApplication app(argc, argv);
    // The end of the session ends the loop as WM_DESTROY does, so the window leaves the link.
    onQuitSignals(&app, [] { QCoreApplication::exit(0); });
    TLogClass::SetWorkFolderSource(
        [] { return workFolderFor(QCoreApplication::applicationDirPath()); });

    // The window the main window closes this program through.
    selfwindow = std::make_unique<WindowLinkReceiver>(szClassName, szClassName, WindowProcedure);
    if (!selfwindow->listen())
        logProblem("cannot open its window: " + selfwindow->errorString().toStdString());
    selfhwnd = WindowLinkReceiver::handleValue();

    // The main window, once; a program started without one reports into the void.
    MainFormHandle = findWindow(kMainFormClass, kMainFormCaption);
    // When the main window goes without closing this program (it crashed or was killed), this
    // program ends as well instead of living on.
    std::unique_ptr<WindowWatch> watch;
    if (MainFormHandle)
        watch = std::make_unique<WindowWatch>(*MainFormHandle, [] { QCoreApplication::exit(0); });

    try {
        library = makeDeviceLibrary();
    } catch (const std::exception& e) {
        logProblem(e.what());
        return 1;
    }
    std::string why;
    if (!library->ServiceAvailable(why)) logProblem("no device service: " + why);
    // Notifications come on the library's thread and are handled here, on the main thread.
    library->NotificationSubscribe([](const DeviceNotification& notification) {
        QMetaObject::invokeMethod(
            qApp, [notification] { device_notification_callback(notification); },
            Qt::QueuedConnection);
    });
    // Devices in firmware-update or recovery mode are not reported by the device service to
    // ordinary programs, so there is nothing to register for them.

    const int code = QCoreApplication::exec();
    library.reset();  // no notification arrives after this
    iPhone.reset();
    GhAFC.reset();
    watch.reset();
    selfwindow.reset();
    return code;
}
