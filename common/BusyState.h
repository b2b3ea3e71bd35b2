#pragma once

namespace quill {

// Whether the window is busy: the list navigation, the back button and the opening of archives
// and backups wait while it is. The window owns the one state; each kind of work holds it under
// its own name and releases only its own hold, and the window is busy while any hold is taken.
// The one exception is the read-out of a device: when it has found its databases the window's
// busy state is cleared whatever holds it, and work still under way takes its hold again at its
// next step.
class BusyState {
public:
    enum class Holder : unsigned {
        ReadOut = 1U << 0,       // from an iPhone's report until its read-out found its databases
        Conversation = 1U << 1,  // a conversation's pages being built (one bubble at a time)
        ArchiveWork = 1U << 2,   // an archive written or unpacked off the GUI thread
        BackupFolder = 1U << 3,  // a backup on this computer being read
        Caller = 1U << 4,        // anything else: a tool or a test holding the window
    };

    [[nodiscard]] bool IsBusy() const { return held_ != 0; }
    [[nodiscard]] bool Holds(Holder holder) const { return (held_ & bit(holder)) != 0; }
    void Hold(Holder holder) { held_ |= bit(holder); }
    void Release(Holder holder) { held_ &= ~bit(holder); }
    // The read-out found its databases: nothing holds the window any more.
    void Clear() { held_ = 0; }

private:
    static constexpr unsigned bit(Holder holder) { return static_cast<unsigned>(holder); }
    unsigned held_ = 0;
};

}  // namespace quill
