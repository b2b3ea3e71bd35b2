// Writes an .orbx archive of a generated message database and opens it again, and in the same
// run does the same with zip -9 -P and unzip -P, so the figures compare side by side. Ours runs
// twice: called directly, and as the window runs it, on a worker thread with its progress
// reported while the calling thread waits in its event loop; the difference is what keeping the
// window alive costs. The three are taken in turn in every run, so a load that comes and goes
// on the machine falls on all of them alike.
// Usage: bench_archive [MB] [runs]
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "export/OrbxArchive.h"
#include "platform/BackgroundWork.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double ms(const std::function<void()>& work) {
    const auto t0 = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Runs the work as the window does: off this thread, with the percentage polled meanwhile.
void offThread(const std::function<void(const quill::ProgressSink&)>& work) {
    int shown = 0;
    quill::runWhileWaiting(work, [&](int) { ++shown; });
}

// A message database of about the given size, with text that compresses like real messages.
void generateMessages(const fs::path& path, std::size_t megabytes) {
    const char* words[] = {"ok",   "see",    "you",   "at",   "the",    "station", "tomorrow",
                           "love", "call",   "me",    "when", "free",   "running", "late",
                           "🙂", "dinner", "where", "are",  "thanks", "great",   "news!"};
    std::vector<quill::test::SampleMessage> messages;
    std::size_t bytes = 0;
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    while (bytes < (megabytes << 20) * 115 / 100) {
        std::string text;
        for (int w = 0, n = 3 + int(next() >> 28); w < n; ++w)
            text += std::string(words[next() % 21]) + " ";
        std::string address = "+1555" + std::to_string(1000000 + next() % 2000);
        bytes += text.size() + address.size() + 40;
        messages.push_back(
            {address, 1600000000 + std::int64_t(messages.size()) * 60, text, int(2 + next() % 2)});
    }
    quill::test::createMessageDatabase(path.string(), messages);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string password = "bench password";

    quill::test::TempDir dir;
    const fs::path src = dir.path() / "src";
    fs::create_directory(src);
    generateMessages(src / "sdbz.orb", megabytes);
    quill::test::writeSampleAddressBook((src / "sabz.orb").string());
    const auto dbSize = fs::file_size(src / "sdbz.orb");

    const fs::path ours = dir.path() / "ours.orbx", theirs = dir.path() / "theirs.zip";
    const fs::path outOurs = dir.path() / "out-ours", outTheirs = dir.path() / "out-theirs";
    fs::create_directory(outOurs);

    auto writeZip = [&] {
        fs::remove(theirs);
        run({"sh", "-c", "cd \"$1\" && zip -q -9 -P \"$2\" \"$3\" sdbz.orb sabz.orb", "sh",
             src.string(), password, theirs.string()});
    };
    auto openOurs = [&](const quill::ProgressSink& progress) {
        auto r = quill::extractOrbxArchive(
            ours, outOurs, password,
            [](const std::string& t) { std::fprintf(stderr, "%s\n", t.c_str()); }, nullptr,
            progress);
        if (r != quill::ArchiveExtraction::Extracted) std::exit(1);
    };
    std::vector<double> write, writeWorker, writeTheirs, open, openWorker, openTheirs;
    for (int i = 0; i < runs; ++i) {
        write.push_back(ms(
            [&] { quill::writeOrbxArchive(ours, src / "sdbz.orb", src / "sabz.orb", password); }));
        writeWorker.push_back(ms([&] {
            offThread([&](const quill::ProgressSink& progress) {
                quill::writeOrbxArchive(ours, src / "sdbz.orb", src / "sabz.orb", password,
                                        progress);
            });
        }));
        writeTheirs.push_back(ms(writeZip));
    }
    for (int i = 0; i < runs; ++i) {
        open.push_back(ms([&] { openOurs({}); }));
        openWorker.push_back(ms([&] { offThread(openOurs); }));
        openTheirs.push_back(ms([&] {
            run({"unzip", "-q", "-o", "-P", password, theirs.string(), "-d", outTheirs.string()});
        }));
    }
    const double writeOurs = median(write), writeOff = median(writeWorker),
                 writeZipMs = median(writeTheirs);
    const double openOursMs = median(open), openOff = median(openWorker),
                 openUnzip = median(openTheirs);

    auto best = [](const std::vector<double>& t) { return *std::min_element(t.begin(), t.end()); };
    std::printf("message database of %.1f MB, median (fastest) of %d runs\n", dbSize / 1048576.0,
                runs);
    std::printf(
        "  write: ours %6.0f (%6.0f) ms   off-thread %6.0f (%6.0f) ms  %+.1f%% (%+.1f%%)"
        "   zip -9 -P %6.0f (%6.0f) ms\n",
        writeOurs, best(write), writeOff, best(writeWorker), (writeOff / writeOurs - 1) * 100,
        (best(writeWorker) / best(write) - 1) * 100, writeZipMs, best(writeTheirs));
    std::printf(
        "  open:  ours %6.0f (%6.0f) ms   off-thread %6.0f (%6.0f) ms  %+.1f%% (%+.1f%%)"
        "   unzip -P  %6.0f (%6.0f) ms\n",
        openOursMs, best(open), openOff, best(openWorker), (openOff / openOursMs - 1) * 100,
        (best(openWorker) / best(open) - 1) * 100, openUnzip, best(openTheirs));
    std::printf("  size:  ours %8.1f MB   zip       %8.1f MB\n", fs::file_size(ours) / 1048576.0,
                fs::file_size(theirs) / 1048576.0);
    return 0;
}
