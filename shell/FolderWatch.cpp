/*
 * Watches a folder tree through one inotify descriptor that a Qt socket notifier polls, and turns
 * completed or moved-in files into a `changed()` signal from a single-shot settle timer. `watch()`
 * calls `stop()` first, watches the parent so the folder is noticed when it appears, and then adds
 * every existing subfolder. `readEvents()` drains the descriptor and calls `addTree()` for new
 * folders; `watches_` maps each watch descriptor to its path so that event names can be joined to
 * it.
 */
#include "shell/FolderWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <cstring>

namespace quill {

namespace fs = std::filesystem;

namespace {

// `IN_ONLYDIR` makes the add fail for a non-folder, so `addOne` records nothing for it.
constexpr unsigned kTreeMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR;
constexpr unsigned kParentMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

}  // namespace

FolderWatch::FolderWatch(QObject* parent, int settleMs) : QObject(parent) {
    settle_.setSingleShot(true);
    settle_.setInterval(settleMs);
    connect(&settle_, &QTimer::timeout, this, &FolderWatch::changed);
}

FolderWatch::~FolderWatch() {
    stop();
}

bool FolderWatch::watch(const fs::path& folder) {
    stop();
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    folder_ = folder;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &FolderWatch::readEvents);
    // The parent first: a folder made between the two steps is then still seen.
    parentWatch_ = inotify_add_watch(fd_, folder.parent_path().c_str(), kParentMask);
    std::error_code ec;
    if (fs::is_directory(folder, ec)) addTree(folder);
    return true;
}

void FolderWatch::stop() {
    settle_.stop();
    delete notifier_;
    notifier_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    parentWatch_ = -1;
    watches_.clear();
}

void FolderWatch::addOne(const fs::path& folder, unsigned mask) {
    const int wd = inotify_add_watch(fd_, folder.c_str(), mask);
    if (wd >= 0) watches_[wd] = folder;
}

void FolderWatch::addTree(const fs::path& folder) {
    addOne(folder, kTreeMask);
    std::error_code ec;
    // The walk stops at its first error; symlinked folders get no watch of their own.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) addOne(it->path(), kTreeMask);
    // Files completed before their folder was watched are not missed.
    noteChange();
}

void FolderWatch::readEvents() {
    alignas(inotify_event) std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t length = ::read(fd_, buffer.data(), buffer.size());
        // The descriptor is non-blocking, so a drained queue returns -1 and ends the loop.
        if (length <= 0) return;
        for (ssize_t at = 0; at < length;) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            const char* name = buffer.data() + at + sizeof(inotify_event);
            // `len` counts the name with its padding, so this reaches the next event's header.
            at += ssize_t(sizeof(inotify_event) + event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                noteChange();
                continue;
            }
            // Only named events are used; the parent check and the child path both need the name.
            if (event.len == 0) continue;
            const bool folder = event.mask & IN_ISDIR;
            if (event.wd == parentWatch_) {
                if (folder && fs::path(name) == folder_.filename()) addTree(folder_);
                continue;
            }
            const auto watched = watches_.find(event.wd);
            if (watched == watches_.end()) continue;
            // A folder created or moved in gets its whole tree added, and `addTree` reports a
            // change itself.
            if (folder && (event.mask & (IN_CREATE | IN_MOVED_TO)))
                addTree(watched->second / name);
            else if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO))
                noteChange();
        }
    }
}

void FolderWatch::noteChange() {
    // A running timer is not restarted, so `changed()` fires `settleMs` after the first change of
    // a burst.
    if (!settle_.isActive()) settle_.start();
}

}  // namespace quill
