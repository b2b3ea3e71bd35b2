// standin-backup-tool: takes the device backup tool's place where no iPhone is attached. It has
// the real tool's command line,
//
//   standin-backup-tool [-u UDID] backup --full <backup-root>
//
// and writes a backup of a made-up iPhone into <backup-root>/<UDID> slowly, one file after the
// other, holding each file open while it writes it, and prints its progress as lines ending in
// "NN% Finished". What it does is chosen by environment variables (the program that starts it
// passes the real tool's arguments only):
//
//   QUILL_STANDIN_LAYOUT    snapshot (default): the files under two-character sub-folders of
//                           Snapshot/, moved up at the end (iOS 10 and later); records:
//                           *.mdbackup record files in the device folder
//   QUILL_STANDIN_MODE      normal (default); nostart: ends at once, writing nothing;
//                           half: stops half-way; hang: stops half-way and never ends;
//                           nodb: writes no databases; encrypted: the backup is
//                           encrypted under QUILL_STANDIN_PASSWORD (default "1234"), as a
//                           device with backup encryption on writes it
//   QUILL_STANDIN_EXIT      the exit status (default 0; 255 is "device gone")
//   QUILL_STANDIN_FILES     other files of the backup (default 12)
//   QUILL_STANDIN_FILE_KB   size of each other file (default 32)
//   QUILL_STANDIN_TOTAL_MB  size of the whole backup; sets the other files' size instead
//   QUILL_STANDIN_DB_AT     where the two databases come among the files: first, middle
//                           (default) or last
//   QUILL_STANDIN_DELAY_MS  how long each file is held open half-written (default 150)
//   QUILL_STANDIN_MB_PER_S  the speed it writes at, as a device over a cable does (default:
//                           as fast as the disk takes it)
//   QUILL_STANDIN_SMS_DB, QUILL_STANDIN_ADDRESS_BOOK
//                           the databases to back up (default: a small lifelike pair)
//   QUILL_STANDIN_IGNORE_TERM  1: a request to end is ignored (only a kill ends it)
//   QUILL_STANDIN_TERM_MS   after a request to end, goes on writing for this long before it
//                           ends, as the real tool winds down
//   QUILL_STANDIN_TERM_UNTIL  a file: after a request to end, the tool holds on (writing
//                           nothing more) until that file exists, then ends as asked; tests
//                           set the moment by a condition instead of a time
//   QUILL_STANDIN_WAIT_FOR  a file: once started (the device folder made, Info.plist
//                           written), the tool holds until that file exists
//   QUILL_STANDIN_UDID      the device backed up when no -u is given
//   QUILL_STANDIN_ATTACHMENTS  1: the messages carry pictures, a voice note and a file the
//                           backup lacks (the tests' attachment backup), written with a
//                           Manifest.db as the real tool writes it (snapshot layout only)
//   QUILL_STANDIN_FROM      a Manifest.db backup folder (its files in two-character sub-folders):
//                           its files are written as they are, read one at a time, with the two
//                           databases among them as QUILL_STANDIN_DB_AT says and its Manifest.db
//                           last (snapshot layout only); QUILL_STANDIN_FILES=0 adds no others
//   QUILL_STANDIN_TIMES     a file to which the moment each database file is complete and the
//                           moment the backup is (steady clock, nanoseconds) are appended, as
//                           lines "<ns> sms", "<ns> addressbook" and "<ns> end": benchmarks
//                           time the reading of a backup from them
// Like the real tool, it ignores SIGPIPE: it outlives a reader of its output that has gone.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/AttachmentBackups.h"
#include "tests/support/BackupBuilder.h"
#include "tests/support/BplistBuilder.h"
#include "tests/support/SampleDatabases.h"

namespace fs = std::filesystem;
using namespace quill::test;

namespace {

constexpr const char* kMessageDbId = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
constexpr const char* kAddressBookId = "31bb7ba8914766d4ba40d6dfb6113c8b614be442";

std::string env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

long envNumber(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

[[noreturn]] void die(int status, const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(status);
}

// One file of the backup: where the device keeps it and its bytes (kept elsewhere, so that the
// many files of a large backup can share them), or the file they are read from when it is
// written.
struct BackupFile {
    std::string id;  // the file's name in the backup
    std::string devicePath;
    const std::string* bytes;
    fs::path source = {};

    [[nodiscard]] std::size_t size() const {
        return bytes ? bytes->size() : std::size_t(fs::file_size(source));
    }
};

std::string readWhole(const fs::path& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) die(1, "Cannot read " + path.string());
    std::string bytes;
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

std::string noise(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

std::string fillerId(int i) {
    char id[41];
    std::snprintf(id, sizeof id, "%08x%032x", 0xab000000u + unsigned(i), unsigned(i) * 2654435761u);
    return id;
}

void progress(std::size_t done, std::size_t total) {
    const int percent = total ? int(done * 100 / total) : 100;
    std::string bar(50, ' ');
    for (int i = 0; i < percent / 2; ++i)
        bar[std::size_t(i)] = '=';
    std::printf("[%s] %3d%% Finished\n", bar.c_str(), percent);
    std::fflush(stdout);
}

// Keeps the writing at a device's speed: after each piece, waits until the bytes written so far
// are due.
class Pace {
public:
    explicit Pace(long mbPerSecond) : bytesPerSecond_(double(mbPerSecond) * (1 << 20)) {}
    void wrote(std::size_t bytes) {
        if (bytesPerSecond_ <= 0) return;
        written_ += double(bytes);
        const auto due = start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(written_ / bytesPerSecond_));
        std::this_thread::sleep_until(due);
    }

private:
    double bytesPerSecond_;
    double written_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

Pace* pace = nullptr;

// Notes a moment in the file QUILL_STANDIN_TIMES names, if any.
void noteTime(const char* what) {
    const char* file = std::getenv("QUILL_STANDIN_TIMES");
    if (!file || !*file) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    if (FILE* f = std::fopen(file, "a")) {
        std::fprintf(f, "%lld %s\n", static_cast<long long>(ns), what);
        std::fclose(f);
    }
}

// The moment a request to end came (0: none yet), and how long the tool goes on after it, or
// the file whose coming ends the wind-down.
std::atomic<std::int64_t> termAtMs{0};
long windDownMs = 0;
std::string windDownUntil;

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void noteTerm(int) {
    std::int64_t none = 0;
    termAtMs.compare_exchange_strong(none, nowMs());
}

// Ends the tool once its wind-down after a request to end is over.
void windDown() {
    const std::int64_t at = termAtMs;
    if (at == 0) return;
    if (!windDownUntil.empty()) {
        while (!fs::exists(windDownUntil))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::_exit(128 + SIGTERM);
    }
    if (nowMs() - at >= windDownMs) ::_exit(128 + SIGTERM);
}

// Writes a file whole under its final name, held open (half-written) for the delay.
void writeSlowly(const fs::path& path, const std::string& bytes, long delayMs) {
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) die(1, "Cannot write " + path.string() + ": " + std::strerror(errno));
    const auto put = [&](const char* p, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd, p, std::min<std::size_t>(n, 1 << 20));
            if (w < 0) {
                if (errno == EINTR) continue;
                die(1, "Cannot write " + path.string() + ": " + std::strerror(errno));
            }
            p += w;
            n -= std::size_t(w);
            if (pace) pace->wrote(std::size_t(w));
            windDown();
        }
    };
    const std::size_t half = bytes.size() / 2;
    put(bytes.data(), half);
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    windDown();
    put(bytes.data() + half, bytes.size() - half);
    ::close(fd);
}

std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body +
           "</dict>\n</plist>\n";
}

// Moves everything in `from` into `to`, merging folders of the same name.
void moveUp(const fs::path& from, const fs::path& to) {
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        const fs::path target = to / entry.path().filename();
        if (entry.is_directory() && fs::is_directory(target)) {
            moveUp(entry.path(), target);
            fs::remove(entry.path());
        } else {
            fs::rename(entry.path(), target);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string udid = env("QUILL_STANDIN_UDID", "00008030-001A2B3C4D5E6F70");
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "-u" || a == "--udid") && i + 1 < argc)
            udid = argv[++i];
        else if (a == "-d" || a == "--debug")
            continue;
        else
            words.push_back(a);
    }
    if (words.size() != 3 || words[0] != "backup" || words[1] != "--full")
        die(2, "Usage: standin-backup-tool [-u UDID] backup --full <backup-root>");
    if (env("QUILL_STANDIN_IGNORE_TERM", "0") == "1") ::signal(SIGTERM, SIG_IGN);
    // As the real tool does, it lives on when the reader of its output has gone.
    ::signal(SIGPIPE, SIG_IGN);
    windDownMs = envNumber("QUILL_STANDIN_TERM_MS", 0);
    windDownUntil = env("QUILL_STANDIN_TERM_UNTIL", "");
    if (windDownMs > 0 || !windDownUntil.empty()) {
        struct sigaction action {};
        action.sa_handler = noteTerm;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
    }

    const std::string mode = env("QUILL_STANDIN_MODE", "normal");
    const int exitStatus = int(envNumber("QUILL_STANDIN_EXIT", 0));
    if (mode == "nostart") die(exitStatus ? exitStatus : 1, "ERROR: Could not start the backup");
    const bool records = env("QUILL_STANDIN_LAYOUT", "snapshot") == "records";
    const long delayMs = envNumber("QUILL_STANDIN_DELAY_MS", 150);
    const fs::path root = words[2];
    const fs::path device = root / udid;
    if (!fs::is_directory(root))
        die(1, "ERROR: Backup directory \"" + root.string() + "\" does not exist");

    // The device's files: its two databases among others.
    std::vector<BackupFile> files;
    std::string sms, book, encryptedManifest, encryptedManifestDb;
    if (mode != "nodb") {
        const std::string smsPath = env("QUILL_STANDIN_SMS_DB", "");
        const std::string bookPath = env("QUILL_STANDIN_ADDRESS_BOOK", "");
        if (smsPath.empty() || bookPath.empty()) {
            char scratch[] = "/tmp/standin-backup-XXXXXX";
            if (!::mkdtemp(scratch)) die(1, "Cannot make a scratch folder");
            writeSampleMessageDatabase(std::string(scratch) + "/sms.db");
            writeSampleAddressBook(std::string(scratch) + "/ab.db");
            sms = readWhole(std::string(scratch) + "/sms.db");
            book = readWhole(std::string(scratch) + "/ab.db");
            fs::remove_all(scratch);
        }
        if (!smsPath.empty()) sms = readWhole(smsPath);
        if (!bookPath.empty()) book = readWhole(bookPath);
        if (mode == "encrypted" && !records) {
            // The backup the device would write, encrypted: its two database files, the key bag
            // in Manifest.plist and the encrypted Manifest.db.
            char scratch[] = "/tmp/standin-backup-XXXXXX";
            if (!::mkdtemp(scratch)) die(1, "Cannot make a scratch folder");
            BackupOptions options;
            options.password = env("QUILL_STANDIN_PASSWORD", "1234");
            options.iosVersion = "17.2";
            writeManifestDbBackup(scratch, deviceFilesWith(sms, book), options);
            const fs::path from = scratch;
            sms = readWhole(from / std::string(kMessageDbId, 2) / kMessageDbId);
            book = readWhole(from / std::string(kAddressBookId, 2) / kAddressBookId);
            encryptedManifest = readWhole(from / "Manifest.plist");
            encryptedManifestDb = readWhole(from / "Manifest.db");
            fs::remove_all(scratch);
        } else if (mode == "encrypted") {
            sms = noise(sms.size(), 1);
            book = noise(book.size(), 2);
        }
        files.push_back({kMessageDbId, "Library/SMS/sms.db", &sms});
        files.push_back({kAddressBookId, "Library/AddressBook/AddressBook.sqlitedb", &book});
    }
    // With attachments, every file of a whole Manifest.db backup of the tests' attachment
    // messages, the manifest and its Manifest.plist last.
    std::deque<std::string> attachmentFiles;
    if (env("QUILL_STANDIN_ATTACHMENTS", "") == "1" && !records && mode != "nodb") {
        char scratch[] = "/tmp/standin-backup-XXXXXX";
        if (!::mkdtemp(scratch)) die(1, "Cannot make a scratch folder");
        const fs::path from = fs::path(scratch) / "backup";
        const AttachmentBackup fixture = modernAttachmentBackup(fs::path(scratch) / "sms.db");
        BackupOptions options;
        options.iosVersion = "17.2";
        if (mode == "encrypted") options.password = env("QUILL_STANDIN_PASSWORD", "1234");
        writeManifestDbBackup(from, fixture.files, options);
        files.clear();
        for (const auto& e : fs::recursive_directory_iterator(from)) {
            if (!e.is_regular_file() || e.path().parent_path() == from) continue;
            files.push_back({e.path().filename().string(), "",
                             &attachmentFiles.emplace_back(readWhole(e.path()))});
        }
        encryptedManifest = readWhole(from / "Manifest.plist");
        encryptedManifestDb = readWhole(from / "Manifest.db");
        fs::remove_all(scratch);
    }
    // A prepared backup: its databases take the made-up ones' place, its other files go among
    // the fillers.
    std::vector<BackupFile> fromFiles;
    if (const std::string from = env("QUILL_STANDIN_FROM", ""); !from.empty() && !records) {
        files.clear();
        for (const auto& e : fs::recursive_directory_iterator(from)) {
            if (!e.is_regular_file() || e.path().parent_path() == fs::path(from)) continue;
            const std::string id = e.path().filename().string();
            BackupFile file{id, "", nullptr, e.path()};
            if (id == kMessageDbId || id == kAddressBookId)
                files.push_back(file);
            else
                fromFiles.push_back(file);
        }
        encryptedManifestDb = readWhole(fs::path(from) / "Manifest.db");
    }
    std::size_t dbBytes = 0;
    for (const BackupFile& f : files)
        dbBytes += f.size();
    const int fillerCount = int(envNumber("QUILL_STANDIN_FILES", 12));
    std::size_t fillerSize = std::size_t(envNumber("QUILL_STANDIN_FILE_KB", 32)) * 1024;
    if (const long totalMb = envNumber("QUILL_STANDIN_TOTAL_MB", 0);
        totalMb > 0 && fillerCount > 0) {
        const std::size_t total = std::size_t(totalMb) << 20;
        fillerSize = total > dbBytes ? (total - dbBytes) / std::size_t(fillerCount) : 0;
    }
    std::vector<BackupFile> fillers = std::move(fromFiles);
    const std::string filler = noise(fillerSize, 3);
    for (int i = 0; i < fillerCount; ++i)
        fillers.push_back({fillerId(i), "Library/Media/file" + std::to_string(i), &filler});
    const std::string at = env("QUILL_STANDIN_DB_AT", "middle");
    const std::size_t place = at == "first"  ? 0
                              : at == "last" ? fillers.size()
                                             : fillers.size() / 2;
    fillers.insert(fillers.begin() + std::ptrdiff_t(place), files.begin(), files.end());
    files = std::move(fillers);

    std::printf("Backup directory is \"%s\"\n", root.c_str());
    std::printf("Started \"com.apple.mobilebackup2\" service on port 49152.\n");
    std::printf("Starting backup...\n");
    std::fflush(stdout);
    fs::create_directories(device);
    const bool encrypted = mode == "encrypted";
    writeSlowly(device / "Info.plist",
                plist("<key>Device Name</key><string>Stand-in iPhone</string>\n"
                      "<key>Product Version</key><string>" +
                      std::string(records ? "3.1.3" : "17.2") +
                      "</string>\n"
                      "<key>Unique Identifier</key><string>" +
                      udid + "</string>\n"),
                0);
    if (!encryptedManifest.empty())
        writeSlowly(device / "Manifest.plist", encryptedManifest, 0);
    else if (!records)
        writeSlowly(
            device / "Manifest.plist",
            plist(std::string("<key>IsEncrypted</key>") + (encrypted ? "<true/>" : "<false/>") +
                  "\n<key>Version</key><string>10.0</string>\n"),
            0);

    // Held before the first file until told to go on.
    if (const std::string go = env("QUILL_STANDIN_WAIT_FOR", ""); !go.empty())
        while (!fs::exists(go)) {
            windDown();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    Pace devicePace(envNumber("QUILL_STANDIN_MB_PER_S", 0));
    pace = &devicePace;
    std::size_t total = 0, done = 0;
    for (const BackupFile& f : files)
        total += f.size();
    const fs::path snapshot = device / "Snapshot";
    progress(0, total);
    const std::size_t stopAt = files.size() / 2;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if ((mode == "half" || mode == "hang") && i == stopAt) {
            std::printf("ERROR: Device disconnected\n");
            std::fflush(stdout);
            if (mode == "hang")
                for (;;)
                    ::pause();
            return exitStatus ? exitStatus : 255;
        }
        const BackupFile& f = files[i];
        std::string loaded;
        if (!f.bytes) loaded = readWhole(f.source);
        const std::string& bytes = f.bytes ? *f.bytes : loaded;
        if (records) {
            const auto record = buildBackupRecord(f.devicePath, bytes);
            writeSlowly(device / (f.id + ".mdbackup"),
                        std::string(record.bytes.begin(), record.bytes.end()), delayMs);
        } else {
            writeSlowly(snapshot / f.id.substr(0, 2) / f.id, bytes, delayMs);
        }
        if (f.id == kMessageDbId) noteTime("sms");
        if (f.id == kAddressBookId) noteTime("addressbook");
        done += bytes.size();
        progress(done, total);
    }
    if (!records) {
        if (!encryptedManifestDb.empty())
            writeSlowly(snapshot / "Manifest.db", encryptedManifestDb, 0);
        moveUp(snapshot, device);
        fs::remove_all(snapshot);
    }
    writeSlowly(device / "Status.plist",
                plist("<key>SnapshotState</key><string>finished</string>\n"), 0);
    noteTime("end");
    std::printf("Backup Successful.\n");
    std::fflush(stdout);
    return exitStatus;
}
