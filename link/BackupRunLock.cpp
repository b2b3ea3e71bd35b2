/*
 * Implements a device's run lock as two one-byte open-file-description write locks on a per-device
 * file in the backup root, and keeps the run record as key=value lines in that same file. take()
 * opens the file, locks the run byte, then checks that the path still names the opened file,
 * retrying when a finishing run unlinked it in between. lockForTool() hands out a second
 * description holding the tool byte for the tool to inherit; toolRunning() probes that byte, and
 * finish() removes the file only while it can take the tool byte itself. makeRunFolder and
 * carriesRunMarker tie a device folder to a run id through a marker file inside it.
 */
#include "link/BackupRunLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <sstream>

#include "common/Error.h"
#include "common/FileIo.h"
#include "link/BackupRun.h"

namespace quill {

namespace fs = std::filesystem;

namespace {

// The two parts of the lock: one byte each of the lock file.
constexpr off_t kRunPart = 0;
constexpr off_t kToolPart = 1;

// Covers exactly one byte at offset part; the byte need not exist in the file, so an empty lock
// file still has both parts.
struct flock partLock(off_t part, short type) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = part;
    l.l_len = 1;
    return l;
}

// Open-file-description locks go with the descriptor into every process that inherits it, and
// two descriptions conflict also within one process.
bool lockPart(int fd, off_t part) {
    struct flock l = partLock(part, F_WRLCK);
    // F_OFD_SETLK never waits: a conflicting lock makes it fail with EAGAIN or EACCES, which
    // take() reads as another program at work.
    return ::fcntl(fd, F_OFD_SETLK, &l) == 0;
}

// F_OFD_GETLK reports only locks of other descriptions that would conflict; a failed query counts
// as held, so callers treat the device as busy.
bool partHeldElsewhere(int fd, off_t part) {
    struct flock l = partLock(part, F_WRLCK);
    if (::fcntl(fd, F_OFD_GETLK, &l) != 0) return true;
    return l.l_type != F_UNLCK;
}

// Device and inode identify the file itself, so a path removed and made anew after open compares
// unequal to the opened file.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Keeps only serials that, joined to the root, stay one entry directly in it: "", ".", ".." and
// anything with '/' are dropped.
bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

// Four random_device values written in hex back to back, then '-' and this process's decimal id.
std::string newRunId() {
    std::random_device random;
    std::ostringstream id;
    id << std::hex;
    for (int i = 0; i < 4; ++i)
        id << random();
    id << '-' << std::dec << ::getpid();
    return id.str();
}

BackupRunLock::BackupRunLock(const fs::path& root, const std::string& serial)
    : file_(root / (std::string(kRunLockPrefix) + serial)), serial_(serial) {}

BackupRunLock::~BackupRunLock() {
    if (fd_ >= 0) ::close(fd_);
}

// A second call on a taken lock does not reopen; it only reports whether a tool holds its part.
BackupRunLock::Take BackupRunLock::take(std::string* why) {
    if (fd_ >= 0) return toolRunning() ? Take::ToolStillRunning : Take::Taken;
    // A run that ends removes the file while it holds the lock: a descriptor opened just before
    // that names a removed file, and the lock is taken again on the new one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd =
            ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0) {
            if (why) *why = describeErrno("Cannot open file", file_);
            return Take::Failed;
        }
        struct stat opened {};
        // A link (refused by O_NOFOLLOW), a folder or another user's file under the lock's name is
        // refused rather than locked.
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
            ::close(fd);
            if (why) *why = file_.string() + " is not a file of this user";
            return Take::Failed;
        }
        if (!lockPart(fd, kRunPart)) {
            const int error = errno;
            ::close(fd);
            // Only the lock conflict errors mean another program holds the run part; any other
            // errno is a failure with its reason.
            if (error == EAGAIN || error == EACCES) return Take::HeldByProgram;
            if (why) *why = file_.string() + ": " + std::strerror(error);
            return Take::Failed;
        }
        struct stat named {};
        // Locked, but the name may no longer be this file: a finishing run unlinks it while
        // holding the lock, so a lock on the old inode excludes nobody and the open is retried,
        // creating a new file.
        if (::lstat(file_.c_str(), &named) != 0 || !sameFile(named, opened)) {
            ::close(fd);
            continue;
        }
        fd_ = fd;
        return toolRunning() ? Take::ToolStillRunning : Take::Taken;
    }
    if (why) *why = file_.string() + " keeps being replaced";
    return Take::Failed;
}

bool BackupRunLock::toolRunning() const {
    return fd_ >= 0 && partHeldElsewhere(fd_, kToolPart);
}

// Opens without O_CREAT, so the file take() made must still exist; the new description is separate
// from fd_, so once it holds the tool byte, toolRunning() on fd_ sees it as held elsewhere.
int BackupRunLock::lockForTool(std::string* why) {
    const int fd = ::open(file_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (why) *why = describeErrno("Cannot open file", file_);
        return -1;
    }
    if (!lockPart(fd, kToolPart)) {
        if (why) *why = file_.string() + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Not taken or an empty file gives the default record, whose empty runId means nothing was
// recorded. Only the first 1024 bytes are read; lines without '=' and unknown keys are skipped, a
// repeated key keeps its last value, and strtol turns a non-number into 0. Example:
// "run=a1-7\nsetaside=1\n" gives runId "a1-7", setAside true, owner 0, toolGroup 0.
RunRecord BackupRunLock::readRecord() const {
    RunRecord record;
    if (fd_ < 0) return record;
    char bytes[1024];
    const ssize_t n = ::pread(fd_, bytes, sizeof bytes, 0);
    if (n <= 0) return record;
    std::istringstream in(std::string(bytes, std::size_t(n)));
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "run") record.runId = value;
        if (key == "setaside") record.setAside = value == "1";
        if (key == "owner") record.owner = std::strtol(value.c_str(), nullptr, 10);
        if (key == "toolgroup") record.toolGroup = std::strtol(value.c_str(), nullptr, 10);
    }
    return record;
}

void BackupRunLock::writeRecord(const RunRecord& record) {
    if (fd_ < 0) throw Error("The run lock " + file_.string() + " is not taken");
    const std::string text = "run=" + record.runId + "\nsetaside=" + (record.setAside ? "1" : "0") +
                             "\nowner=" + std::to_string(record.owner) +
                             "\ntoolgroup=" + std::to_string(record.toolGroup) + "\n";
    // Truncating before writing at offset 0 leaves no tail of a longer earlier record; the text is
    // the format readRecord() parses.
    if (::ftruncate(fd_, 0) != 0 ||
        ::pwrite(fd_, text.data(), text.size(), 0) != ssize_t(text.size()) || ::fdatasync(fd_) != 0)
        throw Error(describeErrno("Cannot write file", file_));
}

void BackupRunLock::finish() {
    if (fd_ < 0) return;
    // With both parts held, nobody else is at work on the device: the file can go.
    if (!partHeldElsewhere(fd_, kToolPart) && lockPart(fd_, kToolPart)) {
        struct stat opened {
        }, named{};
        if (::fstat(fd_, &opened) == 0 && ::lstat(file_.c_str(), &named) == 0 &&
            sameFile(opened, named))
            ::unlink(file_.c_str());
    }
    ::close(fd_);
    fd_ = -1;
}

// A device counts when the root has its lock file (prefix + serial) or a folder or link named
// serial + kMovedAsideSuffix; a device with both is listed once. A root that cannot be read yields
// the serials found so far, and the list comes back sorted.
std::vector<std::string> BackupRunLock::recordedDevices(const fs::path& root) {
    std::vector<std::string> serials;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::string serial;
        if (name.starts_with(kRunLockPrefix)) {
            serial = name.substr(kRunLockPrefix.size());
        } else if (name.size() > kMovedAsideSuffix.size() && name.ends_with(kMovedAsideSuffix)) {
            std::error_code e;
            if (it->is_directory(e) || it->is_symlink(e))
                serial = name.substr(0, name.size() - kMovedAsideSuffix.size());
        }
        if (plainName(serial) && std::find(serials.begin(), serials.end(), serial) == serials.end())
            serials.push_back(serial);
    }
    std::sort(serials.begin(), serials.end());
    return serials;
}

// mkdtemp replaces the trailing XXXXXX with unique characters and makes the folder in the device
// folder's parent, so the final rename stays within one folder.
bool makeRunFolder(const fs::path& deviceFolder, const std::string& runId, std::string* why) {
    std::string name = (deviceFolder.parent_path() / (std::string(kRunFolderPrefix) +
                                                      deviceFolder.filename().string() + "-XXXXXX"))
                           .string();
    if (!::mkdtemp(name.data())) {
        if (why) *why = describeErrno("Cannot create a folder", name);
        return false;
    }
    const fs::path made = name;
    const fs::path marker = made / std::string(kRunMarkerName);
    // O_EXCL makes the marker new; fsync puts the run id on disk before the folder takes the
    // device folder's name.
    const int fd =
        ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = fd >= 0 && ::write(fd, runId.data(), runId.size()) == ssize_t(runId.size()) &&
              ::fsync(fd) == 0;
    if (!ok && why) *why = describeErrno("Cannot write file", marker);
    if (fd >= 0) ::close(fd);
    if (ok) ok = renameFolderNoReplace(made, deviceFolder, why);
    // Any failure after mkdtemp removes the private folder with its content, so a failed call
    // leaves nothing under the device folder's name.
    if (!ok) {
        std::error_code ec;
        fs::remove_all(made, ec);
    }
    return ok;
}

// An empty run id never matches. symlink_status does not follow links, so a link to a folder is
// refused, and the marker must be a file whose first read of at most 256 bytes equals the id
// exactly.
bool carriesRunMarker(const fs::path& folder, const std::string& runId) {
    if (runId.empty()) return false;
    std::error_code ec;
    if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) return false;
    const fs::path marker = folder / std::string(kRunMarkerName);
    const int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    char bytes[256];
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    ::close(fd);
    return n > 0 && std::string_view(bytes, std::size_t(n)) == runId;
}

void killToolGroup(long group) {
    // Groups 0 and 1 and this program's own group are skipped; a negative pid makes kill signal
    // every process of the group.
    if (group <= 1 || pid_t(group) == ::getpgrp()) return;
    ::kill(-pid_t(group), SIGKILL);
}

}  // namespace quill
