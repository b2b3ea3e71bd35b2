#include <sys/inotify.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>

#include "platform/FolderWatch.h"

namespace quill {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kTreeMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR;
constexpr unsigned kParentMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

}  // namespace

// One inotify instance over the folder's tree, with a watch of its parent for a folder that
// does not exist yet; reports each completed file to `changed`.
class FolderWatch::Watcher {
public:
    Watcher(int fd, fs::path folder, std::function<void()> changed)
        : fd_(fd),
          folder_(std::move(folder)),
          changed_(std::move(changed)),
          notifier_(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read)) {
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [this] { readEvents(); });
        // The parent first: a folder made between the two steps is then still seen.
        parentWatch_ = inotify_add_watch(fd_, folder_.parent_path().c_str(), kParentMask);
        std::error_code ec;
        if (fs::is_directory(folder_, ec)) addTree(folder_);
    }
    ~Watcher() {
        // The notifier goes before the descriptor it watches.
        notifier_.reset();
        ::close(fd_);
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

private:
    void addOne(const fs::path& folder, unsigned mask) {
        const int wd = inotify_add_watch(fd_, folder.c_str(), mask);
        if (wd >= 0) watches_[wd] = folder;
    }

    void addTree(const fs::path& folder) {
        addOne(folder, kTreeMask);
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec)) addOne(it->path(), kTreeMask);
        // Files completed before their folder was watched are not missed.
        changed_();
    }

    void readEvents() {
        alignas(inotify_event) std::array<char, 16384> buffer{};
        for (;;) {
            const ssize_t length = ::read(fd_, buffer.data(), buffer.size());
            if (length <= 0) return;
            for (ssize_t at = 0; at < length;) {
                inotify_event event{};
                std::memcpy(&event, buffer.data() + at, sizeof event);
                const char* name = buffer.data() + at + sizeof(inotify_event);
                at += ssize_t(sizeof(inotify_event) + event.len);
                if (event.mask & IN_Q_OVERFLOW) {
                    changed_();
                    continue;
                }
                if (event.len == 0) continue;
                const bool folder = event.mask & IN_ISDIR;
                if (event.wd == parentWatch_) {
                    if (folder && fs::path(name) == folder_.filename()) addTree(folder_);
                    continue;
                }
                const auto watched = watches_.find(event.wd);
                if (watched == watches_.end()) continue;
                if (folder && (event.mask & (IN_CREATE | IN_MOVED_TO)))
                    addTree(watched->second / name);
                else if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO))
                    changed_();
            }
        }
    }

    const int fd_;
    const fs::path folder_;
    const std::function<void()> changed_;
    std::unique_ptr<QSocketNotifier> notifier_;
    int parentWatch_ = -1;
    std::unordered_map<int, fs::path> watches_;
};

FolderWatch::FolderWatch(QObject* parent, int settleMs) : QObject(parent) {
    now_.setSingleShot(true);
    now_.setInterval(0);
    connect(&now_, &QTimer::timeout, this, &FolderWatch::changed);
    settle_.setSingleShot(true);
    settle_.setInterval(settleMs);
    connect(&settle_, &QTimer::timeout, this, &FolderWatch::settled);
}

FolderWatch::~FolderWatch() {
    stop();
}

bool FolderWatch::watch(const fs::path& folder) {
    stop();
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return false;
    watcher_ = std::make_unique<Watcher>(fd, folder, [this] { noteChange(); });
    return true;
}

void FolderWatch::stop() {
    now_.stop();
    settle_.stop();
    pending_ = false;
    watcher_.reset();
}

bool FolderWatch::watching() const {
    return watcher_ != nullptr;
}

void FolderWatch::noteChange() {
    if (settle_.isActive()) {
        pending_ = true;
        return;
    }
    // Reported from the event loop, never from inside watch() or the reading of the events.
    now_.start();
    settle_.start();
}

void FolderWatch::settled() {
    if (!pending_) return;
    pending_ = false;
    settle_.start();
    emit changed();
}

}  // namespace quill
