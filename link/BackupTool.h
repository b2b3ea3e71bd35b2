#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// The device backup tool's program name, looked up on the PATH.
inline constexpr std::string_view kBackupToolName = "idevicebackup2";
// Names a backup tool program to use instead of the one on the PATH (the stand-in tool of the
// tests and the demo).
inline constexpr const char* kBackupToolVariable = "QUILLSMS_BACKUP_TOOL";
// The tool's exit status when the device is gone or refused the backup.
inline constexpr int kToolDeviceGone = 255;

// The arguments of a full backup of the device (the first one attached when the serial is
// empty) into root: the tool writes the device's folder, named after its serial, below root.
[[nodiscard]] std::vector<std::string> backupToolArguments(const std::string& serial,
                                                           const std::filesystem::path& root);

// The percentage of a progress line of the tool ("[=====     ]  45% Finished"), if it is one.
[[nodiscard]] std::optional<int> parseToolProgress(std::string_view line);

// The backup tool named by QUILLSMS_BACKUP_TOOL, else idevicebackup2 on the PATH; empty when
// there is none.
[[nodiscard]] std::filesystem::path findBackupTool();

// A program run without a window or terminal of its own, in a process group of its own (a
// wrapper script and the tool it starts are ended together), its standard output and error read
// through one pipe. On Linux it gets SIGTERM when the thread that started it ends; what it does
// then is its own, so a caller that must know when every process of it has ended gives it a
// descriptor to inherit that holds a lock.
class ToolProcess {
public:
    ToolProcess() = default;
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;
    // Ends a program still running (terminate, then kill after the grace period).
    ~ToolProcess();

    // Starts the program; false with the reason in error() when it cannot be started (missing,
    // not executable, no process). inheritFd, when given, is the one descriptor beyond the
    // standard ones that the program inherits (it stays close-on-exec in this process).
    bool start(const std::filesystem::path& program, const std::vector<std::string>& args,
               int inheritFd = -1);
    [[nodiscard]] const std::string& error() const noexcept { return error_; }

    // Waits up to `timeout` for output or the program's end and returns the complete lines read
    // (a carriage return also ends a line). After the end, the remaining output comes with the
    // last call.
    std::vector<std::string> readLines(std::chrono::milliseconds timeout);
    // Whether the program is still running (reaps it once it has ended).
    [[nodiscard]] bool running();
    // The exit status once it has ended: the code, or 128 + the signal that ended it.
    [[nodiscard]] int exitStatus() const noexcept { return status_; }

    // The program's process group (its process id); 0 before it starts.
    [[nodiscard]] pid_t group() const noexcept { return group_; }
    // Whether a process of its group is left (the program itself, or what it started).
    [[nodiscard]] bool groupAlive() const;

    // Asks every process of the group to end (SIGTERM), and kills them (SIGKILL) when they have
    // not ended after the grace period. Returns once the program has ended and its group is gone
    // (or, for processes that cannot be killed, after a second grace period).
    void stop(std::chrono::milliseconds grace);

private:
    bool reap(bool block);

    pid_t pid_ = -1;
    pid_t group_ = 0;
    int out_ = -1;
    int status_ = -1;
    std::string pending_;
    std::string error_;
};

}  // namespace quill
