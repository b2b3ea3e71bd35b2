#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

namespace quill::cli {

// The percentage of a long archive job as one line on standard error, rewritten in place as it
// grows, and only when standard error is a terminal: a log file or a pipe gets none. The line
// is ended when the object goes, also when the job fails, so a message starts on a line of its
// own.
class TerminalProgress {
public:
    explicit TerminalProgress(std::string label)
        : label_(std::move(label)), shown_(isatty(STDERR_FILENO) == 1) {}
    ~TerminalProgress() {
        if (printed_) std::fputc('\n', stderr);
    }
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // What the job reports to; empty (no reports) when there is no terminal.
    [[nodiscard]] std::function<void(double)> sink() {
        if (!shown_) return {};
        return [this](double fraction) {
            const int percent = int(std::clamp(fraction, 0.0, 1.0) * 100.0);
            if (percent == last_) return;
            last_ = percent;
            printed_ = true;
            std::fprintf(stderr, "\r%s %d%%", label_.c_str(), percent);
            std::fflush(stderr);
        };
    }

private:
    std::string label_;
    bool shown_;
    bool printed_ = false;
    int last_ = -1;
};

}  // namespace quill::cli
