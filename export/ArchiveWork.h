#pragma once

#include <QString>
#include <functional>

namespace quill {

class BusyState;
class StatusLine;

// Long archive work of the window (writing an archive, unpacking one) run off the GUI thread
// while the window waits, one job at a time.
class ArchiveWork {
public:
    // What a job reports: its progress from 0 to 1.
    using Progress = std::function<void(double)>;
    using Job = std::function<void(const Progress&)>;

    // `finished` runs after every job, also one that threw (the window closes then when it was
    // asked to meanwhile).
    ArchiveWork(StatusLine& status, BusyState& busy, std::function<void()> finished);

    // Runs `job` off the GUI thread and waits for it: the window stays painted and answers the
    // other programs, the user's clicks and keys are refused, the busy state is held, and the
    // status line shows `label` with the percentage (the earlier text comes back afterwards).
    // Rethrows what the job threw; throws when another job is running.
    void RunArchiveWork(const QString& label, const Job& job);
    [[nodiscard]] bool ArchiveWorkRunning() const { return archiveWorkRunning_; }

private:
    StatusLine& status_;
    BusyState& busy_;
    std::function<void()> finished_;
    bool archiveWorkRunning_ = false;
};

}  // namespace quill
