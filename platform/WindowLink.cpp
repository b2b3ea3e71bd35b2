#include "platform/WindowLink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace quill {
namespace {

constexpr int kMaxConnections = 64;
// A peer that starts a frame and never finishes it loses its connection after this long.
constexpr int kPartialFrameTimeoutMs = 5000;
// How long a lookup waits for a socket that neither accepts nor refuses at once.
constexpr int kProbeTimeoutMs = 1000;
constexpr qsizetype kMaxSocketPath = sizeof(sockaddr_un{}.sun_path) - 1;

QString encodePart(const QString& text) {
    // '.' separates the parts of a socket name, so it is encoded inside them.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, {}, "."));
}

// What a socket's name adds behind its prefix: the process id and a counter ("4194304.12"), and
// the ".new-" of the name it is made under; a longer one is checked when it is made.
constexpr qsizetype kMaxNameTail = 5 + 7 + 1 + 3;
// How many hexadecimal digits of the digest stand in for a class name and caption that would
// not fit: enough to tell the few windows of a user apart.
constexpr qsizetype kDigestDigits = 12;
// The shortest name a socket of the link can have behind its folder.
constexpr qsizetype kShortestName = 1 + 1 + kDigestDigits + 1 + kMaxNameTail;

// The socket name prefix shared by every window of this class and caption.
QString namePrefix(const QString& folder, const QString& className, const QString& caption) {
    QString prefix = encodePart(className) + '.' + encodePart(caption) + '.';
    // A socket's path has a small limit: where the names would not fit, a short digest of both
    // strings stands in for them.
    if (QFile::encodeName(folder).size() + 1 + QFile::encodeName(prefix).size() + kMaxNameTail >
        kMaxSocketPath) {
        const QByteArray digest = QCryptographicHash::hash(
            className.toUtf8() + '\0' + caption.toUtf8(), QCryptographicHash::Sha256);
        prefix = "h" + QString::fromLatin1(digest.toHex().left(kDigestDigits)) + '.';
    }
    return prefix;
}

// Why no socket can be made in the folder, when even the digest's names would not fit.
QString folderTooLong(const QString& folder) {
    const qsizetype length = QFile::encodeName(folder).size();
    const qsizetype longest = kMaxSocketPath - kShortestName;
    if (length <= longest) return {};
    return QStringLiteral(
               "the runtime folder's path %1 is too long for the window link's sockets (%2 "
               "characters; at most %3 fit): set XDG_RUNTIME_DIR to a shorter folder")
        .arg(folder)
        .arg(length)
        .arg(longest);
}

bool sameUser(int fd) {
#ifdef SO_PEERCRED
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == geteuid();
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (getpeereid(fd, &uid, &gid) != 0) return false;
    return uid == geteuid();
#endif
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

enum class ConnectResult { Connected, Refused, Failed };

// Connects a non-blocking socket to the address within the deadline.
ConnectResult connectTo(const QString& address, QDeadlineTimer deadline, Fd& out) {
    const QByteArray path = QFile::encodeName(address);
    if (path.isEmpty() || path.size() > kMaxSocketPath) return ConnectResult::Failed;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return ConnectResult::Failed;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (errno == ECONNREFUSED) return ConnectResult::Refused;
        if (errno != EAGAIN && errno != EINPROGRESS) return ConnectResult::Failed;
        // The listener's backlog is full: wait until it takes the connection.
        pollfd p{fd.get(), POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(deadline.remainingTime())) != 1) {
            return ConnectResult::Failed;
        }
        int error = 0;
        socklen_t size = sizeof(error);
        if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            return error == ECONNREFUSED ? ConnectResult::Refused : ConnectResult::Failed;
        }
    }
    if (!sameUser(fd.get())) return ConnectResult::Failed;
    out.reset(fd.release());
    return ConnectResult::Connected;
}

bool isSocketFile(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode) &&
           info.st_uid == geteuid();
}

// Receivers of this process, so that a thread waiting in a send can handle the messages sent to
// its own receivers (also those that no longer listen but still have connections), and a send
// to a receiver of the same thread runs its handler directly.
QMutex registryMutex;
std::vector<WindowLinkReceiver::Private*>& registry() {
    static std::vector<WindowLinkReceiver::Private*> receivers;
    return receivers;
}

// The receiver of this process listening at the address; the caller holds registryMutex.
WindowLinkReceiver::Private* listeningAt(const QString& address);

std::atomic<quint64> receiverCounter{0};

}  // namespace

// One accepted connection: its bytes not yet decoded and whether its handler is running.
struct LinkConnection {
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    QByteArray buffer;
    QTimer partialTimer;
    bool busy = false;
};

class WindowLinkReceiver::Private {
public:
    Private(WindowLinkReceiver* owner, QString className, QString caption, Handler handler)
        : q(owner),
          className(std::move(className)),
          caption(std::move(caption)),
          handler(std::move(handler)) {}

    WindowLinkReceiver* q;
    QString className;
    QString caption;
    Handler handler;
    int listenFd = -1;
    QSocketNotifier* listenNotifier = nullptr;
    QString address;
    QString listeningAddress;  // guarded by registryMutex; empty once it stops listening
    QString error;
    std::vector<std::unique_ptr<LinkConnection>> connections;
    // Dropped connections, freed once control is back in the event loop (or with the receiver).
    std::vector<std::unique_ptr<LinkConnection>> dropped;

    ~Private() {
        for (auto& c : dropped)
            delete c->notifier;
        for (auto& c : connections) {
            delete c->notifier;
            ::close(c->fd);
        }
    }

    bool listen(const QString& path) {
        // The socket is made under a name no lookup matches and renamed once it listens: a
        // lookup in between would take it for the leftover of an ended program and delete it.
        const QString building =
            QFileInfo(path).path() + QStringLiteral("/.new-") + QFileInfo(path).fileName();
        const QByteArray encoded = QFile::encodeName(building);
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (fd.get() < 0 || encoded.size() > kMaxSocketPath) {
            error = QStringLiteral("cannot make a socket for %1").arg(path);
            return false;
        }
        std::memcpy(addr.sun_path, encoded.constData(), static_cast<size_t>(encoded.size()));
        // A socket of these names can only be left over from an earlier process with this id.
        for (const QString& old : {building, path})
            if (isSocketFile(old)) ::unlink(QFile::encodeName(old).constData());
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::chmod(encoded.constData(), 0600) != 0 || ::listen(fd.get(), SOMAXCONN) != 0 ||
            ::rename(encoded.constData(), QFile::encodeName(path).constData()) != 0) {
            error = QStringLiteral("cannot listen on %1: %2")
                        .arg(path, QString::fromLocal8Bit(strerror(errno)));
            ::unlink(encoded.constData());
            return false;
        }
        listenFd = fd.release();
        address = path;
        listenNotifier = new QSocketNotifier(listenFd, QSocketNotifier::Read, q);
        QObject::connect(listenNotifier, &QSocketNotifier::activated, q, [this] { accept(); });
        return true;
    }

    void close() {
        if (listenFd < 0) return;
        listenNotifier->setEnabled(false);
        listenNotifier->deleteLater();
        listenNotifier = nullptr;
        ::close(listenFd);
        listenFd = -1;
        ::unlink(QFile::encodeName(address).constData());
    }

    // Takes every connection that is waiting; the listening socket never blocks, so a late
    // notification after a pump has taken them finds nothing and does no harm.
    void accept() {
        while (listenFd >= 0) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;
            if (static_cast<int>(connections.size()) >= kMaxConnections || !sameUser(fd)) {
                ::close(fd);
                continue;
            }
            auto connection = std::make_unique<LinkConnection>();
            LinkConnection* raw = connection.get();
            raw->fd = fd;
            raw->notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
            raw->partialTimer.setSingleShot(true);
            QObject::connect(&raw->partialTimer, &QTimer::timeout, q, [this, raw] { drop(raw); });
            QObject::connect(raw->notifier, &QSocketNotifier::activated, q,
                             [this, raw] { readAvailable(raw); });
            connections.push_back(std::move(connection));
        }
    }

    bool owns(const LinkConnection* connection) const {
        for (const auto& c : connections) {
            if (c.get() == connection) return true;
        }
        return false;
    }

    // Closes a connection and forgets it; the record goes once control is back in the loop.
    void drop(LinkConnection* connection) {
        auto it = std::find_if(connections.begin(), connections.end(),
                               [connection](const auto& c) { return c.get() == connection; });
        if (it == connections.end()) return;
        std::unique_ptr<LinkConnection> owned = std::move(*it);
        connections.erase(it);
        owned->partialTimer.stop();
        owned->partialTimer.disconnect();
        owned->notifier->setEnabled(false);
        owned->notifier->disconnect();
        ::close(owned->fd);
        owned->fd = -1;
        // It can be in the middle of its own signal (its timer, its notifier) or of a handler
        // further up the stack, so it is freed once control is back in the event loop.
        dropped.push_back(std::move(owned));
        if (dropped.size() == 1) {
            QTimer::singleShot(0, q, [this] {
                for (auto& c : dropped)
                    delete c->notifier;
                dropped.clear();
            });
        }
    }

    // Reads what has arrived without waiting, then handles the complete frames.
    void readAvailable(LinkConnection* connection) {
        if (connection->busy) return;
        char bytes[16 * 1024];
        while (true) {
            const ssize_t got = ::recv(connection->fd, bytes, sizeof(bytes), 0);
            if (got > 0) {
                connection->buffer.append(bytes, got);
                // More than one whole frame unanswered: a peer that floods instead of waiting.
                if (connection->buffer.size() > 2 * (kLinkFrameHeaderSize + kLinkMaxBody)) {
                    drop(connection);
                    return;
                }
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            drop(connection);  // closed by the peer, or broken
            return;
        }
        process(connection);
    }

    void process(LinkConnection* connection) {
        while (true) {
            const LinkDecodeResult decoded = decodeLinkFrame(connection->buffer);
            if (decoded.status == LinkDecodeResult::NeedMore) {
                if (connection->buffer.isEmpty()) {
                    connection->partialTimer.stop();
                } else if (!connection->partialTimer.isActive()) {
                    connection->partialTimer.start(kPartialFrameTimeoutMs);
                }
                return;
            }
            if (decoded.status == LinkDecodeResult::Malformed ||
                decoded.frame.kind != LinkFrameKind::Request) {
                drop(connection);
                return;
            }
            connection->partialTimer.stop();
            connection->buffer.remove(0, decoded.consumed);
            connection->busy = true;
            connection->notifier->setEnabled(false);
            const qint64 result = dispatch(decoded.frame.message);
            // The handler may have run a nested send or loop, during which this connection can
            // have been dropped.
            if (!owns(connection)) return;
            connection->busy = false;
            connection->notifier->setEnabled(true);
            // The reply is small and the peer waits for it; a peer that does not read its
            // replies fills its socket and is dropped.
            const QByteArray reply = encodeLinkReply(result);
            if (::send(connection->fd, reply.constData(), static_cast<size_t>(reply.size()),
                       MSG_NOSIGNAL) != reply.size()) {
                drop(connection);
                return;
            }
        }
    }

    qint64 dispatch(const WindowMessage& message) {
        if (!handler) return 0;
        try {
            return handler(message);
        } catch (...) {
            return 0;  // a handler's failure stays on this side of the link
        }
    }

    // The sockets to watch while this receiver's thread waits inside a send.
    void collectPollFds(std::vector<pollfd>& fds) const {
        if (listenFd >= 0) fds.push_back({listenFd, POLLIN, 0});
        for (const auto& c : connections) {
            if (!c->busy) fds.push_back({c->fd, POLLIN, 0});
        }
    }

    // Handles what has arrived for this receiver, without waiting.
    void pump(const std::vector<pollfd>& ready) {
        auto isReady = [&ready](int fd) {
            for (const pollfd& p : ready) {
                if (p.fd == fd && (p.revents & (POLLIN | POLLHUP | POLLERR))) return true;
            }
            return false;
        };
        if (listenFd >= 0 && isReady(listenFd)) accept();
        std::vector<LinkConnection*> readable;
        for (const auto& c : connections) {
            if (!c->busy && isReady(c->fd)) readable.push_back(c.get());
        }
        // Connections taken just now have not been polled yet: their first bytes are read
        // on the next round.
        for (LinkConnection* c : readable) {
            if (owns(c)) readAvailable(c);
        }
    }
};

namespace {

WindowLinkReceiver::Private* listeningAt(const QString& address) {
    if (address.isEmpty()) return nullptr;
    for (WindowLinkReceiver::Private* d : registry()) {
        if (d->listeningAddress == address) return d;
    }
    return nullptr;
}

// Handles the messages sent to this thread's receivers that are ready in `ready`.
void pumpThreadReceivers(const std::vector<pollfd>& ready) {
    std::vector<WindowLinkReceiver::Private*> mine;
    {
        QMutexLocker lock(&registryMutex);
        for (WindowLinkReceiver::Private* d : registry()) {
            if (d->q->thread() == QThread::currentThread()) mine.push_back(d);
        }
    }
    for (WindowLinkReceiver::Private* d : mine) {
        // A handler run by an earlier one may have closed this receiver.
        bool alive = false;
        {
            QMutexLocker lock(&registryMutex);
            alive = std::find(registry().cbegin(), registry().cend(), d) != registry().cend();
        }
        if (alive) d->pump(ready);
    }
}

std::vector<pollfd> threadReceiverFds() {
    std::vector<pollfd> fds;
    QMutexLocker lock(&registryMutex);
    for (WindowLinkReceiver::Private* d : registry()) {
        if (d->q->thread() == QThread::currentThread()) d->collectPollFds(fds);
    }
    return fds;
}

}  // namespace

QString windowLinkFolder(QString* errorText) {
    auto fail = [errorText](const QString& why) {
        if (errorText) *errorText = why;
        return QString();
    };
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) return fail("no runtime folder");
    // A long runtime folder gets a short sub-folder name, so that the sockets still fit.
    const bool shortName = QFile::encodeName(runtime).size() + 14 + kShortestName > kMaxSocketPath;
    const QString folder = runtime + (shortName ? "/ql" : "/quillsms-link");
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        return fail(
            QString("cannot create %1: %2").arg(folder, QString::fromLocal8Bit(strerror(errno))));
    }
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        return fail(folder + " is not a private folder of this user");
    }
    return folder;
}

QList<WindowHandle> findWindows(const QString& className, const QString& caption) {
    QList<WindowHandle> found;
    const QString folder = windowLinkFolder();
    if (folder.isEmpty()) return found;
    const QString prefix = namePrefix(folder, className, caption);
    QDir dir(folder);
    const QStringList names =
        dir.entryList({prefix + '*'}, QDir::System | QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        if (!name.startsWith(prefix)) continue;
        const QString address = dir.filePath(name);
        if (!isSocketFile(address)) continue;
        {
            QMutexLocker lock(&registryMutex);
            if (listeningAt(address)) {
                found.append({address});
                continue;
            }
        }
        Fd fd;
        switch (connectTo(address, QDeadlineTimer(kProbeTimeoutMs), fd)) {
            case ConnectResult::Connected:
                found.append({address});
                break;
            case ConnectResult::Refused:
                // Nobody listens: the program that made it ended without removing it.
                ::unlink(QFile::encodeName(address).constData());
                break;
            case ConnectResult::Failed:
                break;
        }
    }
    return found;
}

std::optional<WindowHandle> findWindow(const QString& className, const QString& caption) {
    const QList<WindowHandle> all = findWindows(className, caption);
    if (all.isEmpty()) return std::nullopt;
    return all.front();
}

bool isWindow(const WindowHandle& window) {
    {
        QMutexLocker lock(&registryMutex);
        if (listeningAt(window.address)) return true;
    }
    Fd fd;
    return connectTo(window.address, QDeadlineTimer(kProbeTimeoutMs), fd) ==
           ConnectResult::Connected;
}

std::optional<qint64> sendMessage(const WindowHandle& window, const WindowMessage& message,
                                  int timeoutMs) {
    if (message.data.size() > kLinkMaxPayload) return std::nullopt;
    {
        QMutexLocker lock(&registryMutex);
        WindowLinkReceiver::Private* d = listeningAt(window.address);
        if (d && d->q->thread() == QThread::currentThread()) {
            lock.unlock();
            return d->dispatch(message);
        }
    }

    const QDeadlineTimer deadline(timeoutMs);
    Fd fd;
    if (connectTo(window.address, deadline, fd) != ConnectResult::Connected) return std::nullopt;

    const QByteArray frame = encodeLinkRequest(message);
    qsizetype written = 0;
    QByteArray reply;
    while (true) {
        const bool writing = written < frame.size();
        std::vector<pollfd> fds{{fd.get(), static_cast<short>(writing ? POLLOUT : POLLIN), 0}};
        const std::vector<pollfd> own = threadReceiverFds();
        fds.insert(fds.end(), own.begin(), own.end());
        const qint64 remaining = deadline.remainingTime();
        if (remaining == 0) return std::nullopt;
        const int n = ::poll(fds.data(), fds.size(), static_cast<int>(remaining));
        if (n < 0 && errno != EINTR) return std::nullopt;
        if (n <= 0) continue;
        if (fds.size() > 1) {
            pumpThreadReceivers(std::vector<pollfd>(fds.begin() + 1, fds.end()));
        }
        const short events = fds[0].revents;
        if (writing && (events & POLLOUT)) {
            const ssize_t sent = ::send(fd.get(), frame.constData() + written,
                                        static_cast<size_t>(frame.size() - written), MSG_NOSIGNAL);
            if (sent < 0 && errno != EAGAIN && errno != EINTR) return std::nullopt;
            if (sent > 0) written += sent;
        } else if (!writing && (events & (POLLIN | POLLHUP | POLLERR))) {
            char bytes[256];
            const ssize_t got = ::recv(fd.get(), bytes, sizeof(bytes), 0);
            if (got == 0) return std::nullopt;  // closed before it answered
            if (got < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return std::nullopt;
            }
            reply.append(bytes, got);
            const LinkDecodeResult decoded = decodeLinkFrame(reply);
            if (decoded.status == LinkDecodeResult::Complete &&
                decoded.frame.kind == LinkFrameKind::Reply) {
                return decoded.frame.result;
            }
            if (decoded.status != LinkDecodeResult::NeedMore) return std::nullopt;
        } else if (events & (POLLHUP | POLLERR)) {
            return std::nullopt;
        }
    }
}

std::optional<qint64> sendCopyData(const WindowHandle& window, quint64 wParam, quint64 dwData,
                                   const QByteArray& bytes, int timeoutMs) {
    WindowMessage message;
    message.message = WM_COPYDATA;
    message.wParam = wParam;
    message.dwData = dwData;
    message.data = bytes;
    return sendMessage(window, message, timeoutMs);
}

std::optional<qint64> sendDestroy(const WindowHandle& window, quint64 wParam, quint64 lParam,
                                  int timeoutMs) {
    WindowMessage message;
    message.message = WM_DESTROY;
    message.wParam = wParam;
    message.lParam = lParam;
    return sendMessage(window, message, timeoutMs);
}

WindowLinkReceiver::WindowLinkReceiver(QString className, QString caption, Handler handler,
                                       QObject* parent)
    : QObject(parent),
      d(std::make_unique<Private>(this, std::move(className), std::move(caption),
                                  std::move(handler))) {
    QMutexLocker lock(&registryMutex);
    registry().push_back(d.get());
}

WindowLinkReceiver::~WindowLinkReceiver() {
    stopListening();
    {
        QMutexLocker lock(&registryMutex);
        std::erase(registry(), d.get());
    }
    while (!d->connections.empty())
        d->drop(d->connections.back().get());
}

bool WindowLinkReceiver::listen() {
    if (isListening()) return true;
    const QString folder = windowLinkFolder(&d->error);
    if (folder.isEmpty()) return false;
    if (const QString tooLong = folderTooLong(folder); !tooLong.isEmpty()) {
        d->error = tooLong;
        return false;
    }
    const QString address = folder + '/' + namePrefix(folder, d->className, d->caption) +
                            QString::number(QCoreApplication::applicationPid()) + '.' +
                            QString::number(receiverCounter++);
    if (QFile::encodeName(address).size() + 5 > kMaxSocketPath) {
        d->error = QStringLiteral("the window link's socket path %1 is too long").arg(address);
        return false;
    }
    if (!d->listen(address)) return false;
    QMutexLocker lock(&registryMutex);
    d->listeningAddress = address;
    return true;
}

void WindowLinkReceiver::stopListening() {
    if (d->listenFd < 0) return;
    {
        QMutexLocker lock(&registryMutex);
        d->listeningAddress.clear();
    }
    d->close();  // the socket file goes with it
}

bool WindowLinkReceiver::isListening() const {
    return d->listenFd >= 0;
}

QString WindowLinkReceiver::errorString() const {
    return d->error;
}

WindowHandle WindowLinkReceiver::handle() const {
    return {isListening() ? d->address : QString()};
}

quint64 WindowLinkReceiver::handleValue() {
    return static_cast<quint64>(QCoreApplication::applicationPid());
}

WindowWatch::WindowWatch(const WindowHandle& window, std::function<void()> gone, QObject* parent)
    : QObject(parent), gone_(std::move(gone)) {
    Fd fd;
    if (connectTo(window.address, QDeadlineTimer(kProbeTimeoutMs), fd) !=
        ConnectResult::Connected) {
        QTimer::singleShot(0, this, [this] { check(); });
        return;
    }
    fd_ = fd.release();
    auto* notifier = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    QObject::connect(notifier, &QSocketNotifier::activated, this, [this] { check(); });
}

WindowWatch::~WindowWatch() {
    if (fd_ >= 0) ::close(fd_);
}

void WindowWatch::check() {
    if (fd_ >= 0) {
        char byte = 0;
        const ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR))) return;
        ::close(fd_);
        fd_ = -1;
        for (QSocketNotifier* n : findChildren<QSocketNotifier*>())
            n->setEnabled(false);
    }
    if (gone_) {
        auto gone = std::move(gone_);
        gone_ = nullptr;
        gone();
    }
}

}  // namespace quill
