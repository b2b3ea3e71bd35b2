#pragma once

#include <QString>

namespace quill {

// A lock that one process of the user's session holds at a time, by name. The system releases
// it when the holding process ends in any way, so a crash never blocks the next start. Programs
// that the holder starts do not inherit it.
class SingleInstanceLock {
public:
    enum class State {
        Owned,       // this process holds the lock
        HeldByOther  // another process holds it
    };

    // Takes the lock if no other process holds it. Throws quill::Error when the lock cannot be
    // made at all (no private runtime folder, a file that cannot be opened).
    explicit SingleInstanceLock(const QString& name);
    // Releases the lock if held.
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    [[nodiscard]] State state() const { return state_; }
    // Where the lock lives; the file stays when the lock is released.
    [[nodiscard]] const QString& path() const { return path_; }

private:
    QString path_;
    int fd_ = -1;
    State state_ = State::HeldByOther;
};

}  // namespace quill
