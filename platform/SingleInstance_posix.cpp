// The single-instance lock on POSIX systems: an advisory lock (flock) on a file in the user's
// private runtime folder. The kernel drops the lock with the last descriptor of the file, that
// is when the process ends, however it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>

#include "common/Error.h"
#include "platform/SingleInstance.h"

namespace quill {

namespace {

// A file name of the lock's name: letters and digits kept, everything else a dash.
QString lockFileName(const QString& name) {
    QString file;
    for (const QChar c : name)
        file += (c.isLetterOrNumber() && c.unicode() < 128) ? c : QChar(u'-');
    return file + QStringLiteral(".lock");
}

}  // namespace

SingleInstanceLock::SingleInstanceLock(const QString& name) {
    // Qt makes sure the runtime folder is the user's own and private, creating one when the
    // session has none.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) throw Error("No private runtime folder for the single-instance lock");
    path_ = QDir(folder).filePath(lockFileName(name));
    const QByteArray file = QFile::encodeName(path_);
    // Close-on-exec: a program started by the holder (the connector, the backup tool) must not
    // keep the lock alive after the holder has gone.
    fd_ = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd_ < 0)
        throw Error("Cannot open the single-instance lock " + path_.toStdString() + ": " +
                    std::strerror(errno));
    int result;
    do {
        result = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        state_ = State::Owned;
        return;
    }
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error != EWOULDBLOCK)
        throw Error("Cannot take the single-instance lock " + path_.toStdString() + ": " +
                    std::strerror(error));
}

SingleInstanceLock::~SingleInstanceLock() {
    // Closing the only descriptor releases the lock; the file is left for the next start, since
    // removing it could race with a process that has just opened it.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace quill
