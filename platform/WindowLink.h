#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "platform/LinkFrame.h"

namespace quill {

// The window link: how the desktop program, its connector and a second start of the program
// reach each other's windows. A window that can receive listens on a local socket of its own in
// a private (0700) folder under the user's runtime folder; the socket's name is derived from the
// window's class name and caption, so several windows of the same class and caption can live
// side by side and a lookup by both strings finds them. Only the same user can connect: the
// folder and the socket are owner-only, and the receiver checks every peer's user id.
//
// A send is synchronous: it returns once the receiver's handler has run and answered, or when
// the receiver does not answer within the timeout (it is then treated as gone). While a thread
// waits for an answer it keeps handling the messages sent to its own receivers, so two windows
// that send to each other at the same moment never deadlock, and a send to a receiver of the
// same thread runs its handler directly.

inline constexpr int kDefaultSendTimeoutMs = 10000;

// A receiving window as a lookup found it; the address is the path of its socket.
struct WindowHandle {
    QString address;
    friend bool operator==(const WindowHandle&, const WindowHandle&) = default;
};

// The private folder of the link's sockets, created owner-only when missing; empty when it
// cannot be made private (it is then not used at all). errorText, if given, says why.
[[nodiscard]] QString windowLinkFolder(QString* errorText = nullptr);

// Every live window with this class name and caption. Sockets left behind by a program that
// ended without closing them are deleted on the way.
[[nodiscard]] QList<WindowHandle> findWindows(const QString& className, const QString& caption);
// The first of them, if any.
[[nodiscard]] std::optional<WindowHandle> findWindow(const QString& className,
                                                     const QString& caption);
// Whether the window still answers.
[[nodiscard]] bool isWindow(const WindowHandle& window);

// Sends a message and waits for the handler's result; nullopt when the window is gone, the
// message cannot be sent (its payload is over kLinkMaxPayload) or no answer came in time.
std::optional<qint64> sendMessage(const WindowHandle& window, const WindowMessage& message,
                                  int timeoutMs = kDefaultSendTimeoutMs);
// WM_COPYDATA with the copy-data record (dwData, the bytes; the byte count is bytes.size()).
std::optional<qint64> sendCopyData(const WindowHandle& window, quint64 wParam, quint64 dwData,
                                   const QByteArray& bytes, int timeoutMs = kDefaultSendTimeoutMs);
// WM_DESTROY with its two parameters.
std::optional<qint64> sendDestroy(const WindowHandle& window, quint64 wParam, quint64 lParam,
                                  int timeoutMs = kDefaultSendTimeoutMs);

// A window that receives messages. Its handler runs on the thread the receiver lives on (the
// GUI thread for the main window), one message at a time, between that thread's other events
// and while that thread waits inside a send of its own.
class WindowLinkReceiver : public QObject {
public:
    using Handler = std::function<qint64(const WindowMessage&)>;

    WindowLinkReceiver(QString className, QString caption, Handler handler,
                       QObject* parent = nullptr);
    ~WindowLinkReceiver() override;
    WindowLinkReceiver(const WindowLinkReceiver&) = delete;
    WindowLinkReceiver& operator=(const WindowLinkReceiver&) = delete;

    // Starts listening; false with errorString() when the socket cannot be made.
    bool listen();
    // Stops listening: later lookups no longer find this window. A message being handled still
    // gets its answer.
    void stopListening();
    [[nodiscard]] bool isListening() const;
    [[nodiscard]] QString errorString() const;
    [[nodiscard]] WindowHandle handle() const;
    // A number naming this window in the parameters of the messages it sends (its process id).
    [[nodiscard]] static quint64 handleValue();

    class Private;

private:
    std::unique_ptr<Private> d;
};

// Watches a window and calls gone once it no longer exists: its program ended, crashed or was
// killed, or its receiver was destroyed.
class WindowWatch : public QObject {
public:
    WindowWatch(const WindowHandle& window, std::function<void()> gone, QObject* parent = nullptr);
    ~WindowWatch() override;
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

private:
    int fd_ = -1;
    std::function<void()> gone_;
    void check();
};

}  // namespace quill
