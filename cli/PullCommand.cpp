// quillsms-cli pull: has the device backup tool write a backup of the attached iPhone into a
// private temporary folder, takes the message database and the address book out of it as soon
// as they are written, lets the tool finish and removes the temporary backup. The user's own
// backups are never touched.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>

#include "cli/Commands.h"
#include "common/Error.h"
#include "common/FileIo.h"
#include "link/BackupReader.h"
#include "link/BackupRun.h"
#include "link/BackupTool.h"
#include "link/CopyDataReport.h"

namespace quill::cli {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::atomic<int> interrupted{0};

void noteSignal(int signal) {
    interrupted = signal;
}

// Catches Ctrl-C and the like for as long as it lives, so the tool is ended and the temporary
// backup removed before the program ends. Output whose reader has gone fails instead of ending
// the program there.
class SignalGuard {
public:
    SignalGuard() {
        struct sigaction action {};
        action.sa_handler = noteSignal;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < 3; ++i)
            ::sigaction(kSignals[i], &action, &saved_[i]);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &savedPipe_);
    }
    ~SignalGuard() {
        for (int i = 0; i < 3; ++i)
            ::sigaction(kSignals[i], &saved_[i], nullptr);
        ::sigaction(SIGPIPE, &savedPipe_, nullptr);
    }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

private:
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved_[3]{};
    struct sigaction savedPipe_ {};
};

constexpr std::string_view kPullFolderPrefix = "quillsms-pull-";
// Held (flock) by a pull and by its tool for as long as any of them lives.
constexpr const char* kPullLockName = ".pull-lock";

// Removes the temporary backups of pulls that were killed: folders of this user whose lock
// nobody holds any more (neither the pull nor its tool), or, without a lock file, that are
// older than a pull needs to make it.
void removeLeftoverPulls() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) return;
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path folder = it->path();
        if (!folder.filename().string().starts_with(kPullFolderPrefix)) continue;
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        const int fd = ::open((folder / kPullLockName).c_str(),
                              O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        bool leftover = false;
        if (fd >= 0) {
            leftover = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        } else {
            leftover = errno == ENOENT && std::time(nullptr) - info.st_mtime > 60;
        }
        if (leftover) {
            std::error_code e;
            fs::remove_all(folder, e);
        }
        if (fd >= 0) ::close(fd);
    }
}

// A private folder (owner-only) under the system's temporary folder, removed with everything in
// it; links inside are removed, never followed. Its lock tells later pulls that it is in use.
class PrivateFolder {
public:
    PrivateFolder() {
        std::string name =
            (fs::temp_directory_path() / (std::string(kPullFolderPrefix) + "XXXXXX")).string();
        if (!::mkdtemp(name.data())) throw Error(describeErrno("Cannot create a folder", name));
        path_ = name;
        const fs::path lock = path_ / kPullLockName;
        lock_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0)
            throw Error(describeErrno("Cannot lock file", lock));
    }
    ~PrivateFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
        if (ec) warn("Cannot remove the temporary backup " + path_.string() + ": " + ec.message());
        if (lock_ >= 0) ::close(lock_);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }
    // The lock's descriptor, for the tool to inherit.
    [[nodiscard]] int lock() const { return lock_; }

private:
    fs::path path_;
    int lock_ = -1;
};

// Whether a folder holds a device backup (of any layout).
bool holdsDeviceBackup(const fs::path& folder) {
    std::error_code ec;
    for (const char* name : {"Manifest.db", "Manifest.mbdb", "Info.plist"})
        if (fs::exists(folder / name, ec)) return true;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".mdbackup") return true;
    return false;
}

// The user's backups are only ever read: an output folder inside the backup root or inside any
// device backup folder is refused (links and ".." resolved).
void checkOutsideBackups(const fs::path& out) {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    fs::path dataHome = data && *data   ? fs::path(data)
                        : home && *home ? fs::path(home) / ".local" / "share"
                                        : fs::path();
    if (!dataHome.empty()) checkOutsideBackup(out, deviceBackupRoot(dataHome), "output folder");
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(fs::absolute(out, ec), ec);
    if (ec) return;
    for (fs::path p = target; !p.empty(); p = p.parent_path()) {
        if (holdsDeviceBackup(p))
            throw UsageError("The output folder " + out.string() + " is in the device backup " +
                             p.string() + ", which is only ever read: choose a place outside it");
        if (p == p.parent_path()) break;
    }
}

// Copies a working file to its place in the out folder (owner-only, whole or not at all).
void deliver(const char* what, const fs::path& from, const fs::path& to) {
    MappedFile bytes(from);
    writeFileReplacing(to, bytes.bytes());
    std::printf("%s: %s\n", what, to.c_str());
    std::fflush(stdout);
}

}  // namespace

int runPull(const std::vector<std::string>& args) {
    const ParsedArguments parsed = parseArguments(args, {{"--udid", "a device identifier"}},
                                                  {"--password-stdin", "--attachments"});
    if (parsed.positional.size() != 1) throw UsageError("pull takes one output folder");
    std::string udid;
    std::optional<std::string> password;
    bool attachments = false;
    for (const auto& [name, value] : parsed.options) {
        if (name == "--udid") udid = value;
        if (name == "--attachments") attachments = true;
        if (name == "--password-stdin") {
            std::string line;
            std::getline(std::cin, line);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            password = line;
        }
    }
    // The identifier becomes a folder's name: only a device identifier's characters pass.
    if (!udid.empty() && !IsDeviceSerial(udid))
        throw UsageError("Not a device identifier: " + udid);
    const fs::path out = parsed.positional[0];
    checkOutsideBackups(out);
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) throw Error("Cannot create folder " + out.string() + ": " + ec.message());

    const fs::path tool = findBackupTool();
    if (tool.empty())
        throw Error(
            "The device backup tool idevicebackup2 is not installed (package "
            "libimobiledevice-utils)");

    SignalGuard signals;
    removeLeftoverPulls();
    PrivateFolder temp;
    const fs::path root = temp.path() / "backup";
    const fs::path work = temp.path() / "work";
    fs::create_directory(root);
    fs::create_directory(work);

    ToolProcess process;
    // The tool holds the folder's lock too: a tool that outlives a killed pull keeps it.
    if (!process.start(tool, backupToolArguments(udid, root), temp.lock()))
        throw Error(process.error());

    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    BackupIndex index;
    index.Add(std::string(kGetSMSDB), {});
    index.Add(std::string(kGetAddressbook), {});
    bool messagesDelivered = false, contactsDelivered = false;
    fs::path encryptedFile;
    std::deque<std::string> toolSaid;  // its last lines, for a failure's message
    const auto log = [](const std::string& line) { warnLogLine(line); };

    // Reads what the tool has written so far, and hands each database on once it is whole.
    const auto scan = [&] {
        std::error_code e;
        for (fs::directory_iterator it(root, e), end; !e && it != end; it.increment(e)) {
            if (!it->is_directory(e) || it->is_symlink(e)) continue;
            if (!udid.empty() && it->path().filename() != udid) continue;
            try {
                const ScanOutcome o = scanBackupFolder(it->path(), work, index, log);
                if (!o.encryptedFile.empty()) encryptedFile = o.encryptedFile;
            } catch (const std::exception& x) {
                // The tool moves things about while it writes: the next scan sees them.
                (void)x;
            }
        }
        if (!messagesDelivered && !index.Value(kGetSMSDB).empty()) {
            deliver("message database", work / std::string(kMessageDbFile), out / "sms.db");
            messagesDelivered = true;
        }
        if (!contactsDelivered && !index.Value(kGetAddressbook).empty()) {
            deliver("address book", work / std::string(kAddressBookFile),
                    out / "AddressBook.sqlitedb");
            contactsDelivered = true;
        }
    };

    auto lastScan = std::chrono::steady_clock::now();
    int lastPercent = -1;
    for (;;) {
        const bool ended = !process.running();
        for (const std::string& line : process.readLines(ended ? 0ms : 200ms)) {
            if (const std::optional<int> percent = parseToolProgress(line)) {
                if (terminal && *percent != lastPercent)
                    std::fprintf(stderr, "\rBacking up the iPhone... %3d%%", *percent);
                lastPercent = *percent;
                continue;
            }
            toolSaid.push_back(line);
            if (toolSaid.size() > 5) toolSaid.pop_front();
        }
        if (interrupted) {
            process.stop(5s);
            if (terminal) std::fprintf(stderr, "\n");
            throw Error("Interrupted; the temporary backup is removed");
        }
        if (ended || std::chrono::steady_clock::now() - lastScan >= 500ms) {
            scan();
            lastScan = std::chrono::steady_clock::now();
        }
        if (ended) break;
    }
    if (terminal && lastPercent >= 0) std::fprintf(stderr, "\n");

    const int status = process.exitStatus();
    // The attachments are read from the whole backup, through its manifest, once the tool has
    // written it and before the temporary folder goes.
    const auto copyAttachments = [&] {
        if (!attachments) return;
        if (status != 0) {
            warn("The backup tool did not finish its backup: no attachments were copied");
            return;
        }
        fs::path device;
        for (const fs::directory_entry& entry : fs::directory_iterator(root))
            if (fs::exists(entry.path() / "Manifest.plist") ||
                fs::exists(entry.path() / "Manifest.db"))
                device = entry.path();
        if (device.empty()) {
            warn("The backup holds no manifest: no attachments were copied");
            return;
        }
        OpenedBackup opened = openBackupFolder(device, password, false);
        copyMessageAttachments(opened, out / "sms.db", out / "attachments");
    };
    std::string said;
    for (const std::string& line : toolSaid)
        said += "\n  " + line;
    if (messagesDelivered && contactsDelivered) {
        if (status != 0)
            warn("The backup tool ended with status " + std::to_string(status) +
                 " after both databases were read");
        copyAttachments();
        return 0;
    }
    if (!encryptedFile.empty() && status == 0) {
        // The complete backup is read with its password.
        if (!password)
            throw Error(
                "This iPhone encrypts its backups: give its backup password with "
                "--password-stdin");
        fs::path device;
        for (const fs::directory_entry& entry : fs::directory_iterator(root))
            if (fs::exists(entry.path() / "Manifest.plist")) device = entry.path();
        std::fprintf(stderr, "quillsms-cli: deriving the backup's key...\n");
        try {
            extractBackup(device, work, password, log);
        } catch (const WrongPasswordError&) {
            throw PasswordError("Wrong backup password");
        }
        for (const auto& [what, file, name] :
             {std::tuple{"message database", kMessageDbFile, "sms.db"},
              std::tuple{"address book", kAddressBookFile, "AddressBook.sqlitedb"}}) {
            if (!fs::exists(work / std::string(file)))
                throw Error(std::string("The backup holds no ") + what);
            deliver(what, work / std::string(file), out / name);
        }
        copyAttachments();
        return 0;
    }
    if (!encryptedFile.empty())
        throw Error("This iPhone encrypts its backups, and its backup did not finish");
    if (status == kToolDeviceGone)
        throw Error(
            "No iPhone was backed up: none is attached, it is locked or it does not trust "
            "this computer (the backup tool ended with status 255)" +
            said);
    if (status != 0)
        throw Error("The backup tool failed with status " + std::to_string(status) + said);
    throw Error(std::string("The backup holds no ") + (messagesDelivered
                                                           ? "address book (AddressBook.sqlitedb)"
                                                           : "message database (sms.db)"));
}

}  // namespace quill::cli
