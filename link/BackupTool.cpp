/*
 * Starts and watches the external backup tool: builds its command line, finds the program, and
 * runs it through ToolProcess in a process group of its own, with standard output and error read
 * together as lines from which progress percentages are parsed. start() forks and execs, learning
 * of a failed exec through a close-on-exec pipe; readLines() polls the output pipe and splits
 * buffered bytes into lines. reap() and running() follow the program's own process, while
 * groupAlive() and stop() follow its whole group, so stop() and the destructor end the tool
 * together with whatever it started.
 */
#include "link/BackupTool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace quill {

namespace fs = std::filesystem;

// Example: serial "X" and root "/r" give "-u X backup --full /r"; an empty serial leaves out "-u".
std::vector<std::string> backupToolArguments(const std::string& serial, const fs::path& root) {
    std::vector<std::string> args;
    if (!serial.empty()) args = {"-u", serial};
    args.insert(args.end(), {"backup", "--full", root.string()});
    return args;
}

// Example: "[==]  45.3% Finished\r" loses its "\r" and suffix, the walk back over digits and dots
// finds "45.3", the decimals go, and 45 is returned. "% Finished" alone, a word before '%', four
// digits or a value over 100 give nullopt.
std::optional<int> parseToolProgress(std::string_view line) {
    constexpr std::string_view kFinished = "% Finished";
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (line.size() <= kFinished.size() || !line.ends_with(kFinished)) return std::nullopt;
    line.remove_suffix(kFinished.size());
    // The number before it: up to three digits, maybe with decimals ("45.3").
    std::size_t end = line.size();
    std::size_t start = end;
    while (start > 0 &&
           (std::isdigit(static_cast<unsigned char>(line[start - 1])) || line[start - 1] == '.'))
        --start;
    std::string_view number = line.substr(start, end - start);
    if (const std::size_t dot = number.find('.'); dot != std::string_view::npos)
        number = number.substr(0, dot);
    if (number.empty() || number.size() > 3) return std::nullopt;
    int value = 0;
    for (char c : number)
        value = value * 10 + (c - '0');
    if (value > 100) return std::nullopt;
    return value;
}

fs::path findBackupTool() {
    // A non-empty variable is returned unchecked. Without PATH the fallback list is searched; a
    // PATH that is set but empty searches nothing and gives an empty path.
    if (const char* named = std::getenv(kBackupToolVariable); named && *named) return named;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        if (!dir.empty()) {
            const fs::path candidate = fs::path(dir) / kBackupToolName;
            if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate))
                return candidate;
        }
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return {};
}

ToolProcess::~ToolProcess() {
    // Runs when either the program itself or any process of its group is left, with a five-second
    // grace period.
    if ((pid_ > 0 && running()) || groupAlive()) stop(std::chrono::seconds(5));
    if (out_ >= 0) ::close(out_);
}

bool ToolProcess::start(const fs::path& program, const std::vector<std::string>& args,
                        int inheritFd) {
    error_.clear();
    // Everything the child needs is made before the fork: after it, only calls that are safe
    // in a copy of a process with threads.
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    int execFds[2];  // closed by a successful exec; carries errno when it fails
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    if (::pipe2(execFds, O_CLOEXEC) != 0) {
        error_ = std::strerror(errno);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    // Read before fork so the child can compare it with getppid() once PR_SET_PDEATHSIG is set: a
    // parent that ended before that call would otherwise never send the signal.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        error_ = std::strerror(errno);
        for (int fd : {pipeFds[0], pipeFds[1], execFds[0], execFds[1]})
            ::close(fd);
        return false;
    }
    if (pid == 0) {
#ifdef __linux__
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
#else
        (void)parent;
#endif
        // A group of its own: whatever the program starts is ended with it.
        ::setpgid(0, 0);
        // Cleared only in the child, so the descriptor survives exec there while this process's
        // copy stays close-on-exec.
        if (inheritFd >= 0) ::fcntl(inheritFd, F_SETFD, 0);
        // Signals the caller ignores or blocks are the tool's again.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::execv(argv[0], argv.data());
        // Only reached when execv failed; the errno goes through the exec pipe to the parent,
        // which is waiting in read.
        const int failure = errno;
        [[maybe_unused]] ssize_t n = ::write(execFds[1], &failure, sizeof failure);
        ::_exit(127);
    }
    // Also here, so that the group exists before anyone signals it.
    ::setpgid(pid, pid);
    group_ = pid;
    ::close(pipeFds[1]);
    ::close(execFds[1]);
    int failure = 0;
    ssize_t n;
    // Blocks until the child's end of the exec pipe closes: a successful exec closes it and the
    // read returns 0, a failed one sends the errno's bytes first.
    do {
        n = ::read(execFds[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    ::close(execFds[0]);
    pid_ = pid;
    out_ = pipeFds[0];
    // The child exits with 127 after a failed exec; it is reaped and every field reset, so the
    // destructor finds nothing to stop.
    if (n == sizeof failure) {
        error_ = "Cannot start " + program.string() + ": " + std::strerror(failure);
        reap(true);
        ::close(out_);
        out_ = -1;
        pid_ = -1;
        group_ = 0;
        return false;
    }
    return true;
}

std::vector<std::string> ToolProcess::readLines(std::chrono::milliseconds timeout) {
    std::vector<std::string> lines;
    if (out_ < 0) {
        // With the pipe closed there is nothing to poll; sleeping for the timeout while the
        // program runs keeps a caller's read loop from spinning.
        if (pid_ > 0 && running()) std::this_thread::sleep_for(timeout);
        return lines;
    }
    pollfd p{out_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready > 0) {
        char buffer[4096];
        // One read of at most 4096 bytes per call; bytes of an unfinished line wait in pending_
        // for the next call.
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n > 0) {
            pending_.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            // The program and every child of it have closed the pipe.
            ::close(out_);
            out_ = -1;
            // At end of output a final newline makes the last unterminated line come out in this
            // call.
            if (!pending_.empty()) pending_ += '\n';
        }
    }
    std::size_t from = 0;
    // CR and LF both end a line and empty segments are skipped, so "a\r\nb" gives ["a"] and keeps
    // "b" pending.
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (pending_[i] != '\n' && pending_[i] != '\r') continue;
        if (i > from) lines.push_back(pending_.substr(from, i - from));
        from = i + 1;
    }
    pending_.erase(0, from);
    return lines;
}

// WNOHANG makes waitpid return 0 while the program runs, which is the false that running() turns
// into true; EINTR is retried.
bool ToolProcess::reap(bool block) {
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    if (r == pid_) {
        // Example: a program ended by SIGTERM (15) gets status 143.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pid_ = -1;
    return true;
}

bool ToolProcess::running() {
    return !reap(false);
}

bool ToolProcess::groupAlive() const {
    // kill with signal 0 only tests whether any process of the group exists, ended ones not yet
    // reaped included.
    if (group_ <= 0 || ::kill(-group_, 0) != 0) return false;
#ifdef __linux__
    // An ended process waiting for its new parent to reap it still counts for kill(): only a
    // process that has not ended does.
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        // A process that ended between the directory read and this open is skipped.
        std::FILE* stat = std::fopen((it->path() / "stat").c_str(), "r");
        if (!stat) continue;
        char line[512];
        const std::size_t n = std::fread(line, 1, sizeof line - 1, stat);
        std::fclose(stat);
        line[n] = '\0';
        // pid (name) state ppid pgrp ...; the name may hold blanks and parentheses.
        const char* close = std::strrchr(line, ')');
        char state = 0;
        long parent = 0, group = 0;
        if (close && std::sscanf(close + 1, " %c %ld %ld", &state, &parent, &group) == 3 &&
            group == group_ && state != 'Z' && state != 'X')
            return true;
    }
    return false;
#else
    return true;
#endif
}

// endedAll needs the program reaped and no live process left in the group. After SIGTERM the group
// is polled every 20 ms for the grace period; then SIGKILL, a blocking reap of the program, and up
// to one more grace period for the rest, so a grace of 5 s waits about 10 s at most beyond the
// blocking reap.
void ToolProcess::stop(std::chrono::milliseconds grace) {
    if (group_ <= 0) return;
    const auto endedAll = [this] {
        const bool leaderEnded = pid_ <= 0 || !running();
        return leaderEnded && !groupAlive();
    };
    if (endedAll()) return;
    ::kill(-group_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (endedAll()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-group_, SIGKILL);
    if (pid_ > 0) reap(true);
    // The group's other processes are their new parent's to reap.
    deadline = std::chrono::steady_clock::now() + grace;
    while (groupAlive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace quill
