// Writes an .orbx archive of a generated message database and opens it again, and in the same
// run does the same with zip -9 -P and unzip -P, so the figures compare side by side: wall time
// and CPU time (user + system, of all our threads, of the tools and their children). Ours runs
// twice: called directly, and as the window runs it, on a worker thread with its progress
// reported while the calling thread waits in its event loop; the difference is what keeping the
// window alive costs. Then all of it runs again confined to one core, where the comparison does
// not depend on how busy the machine's other cores are. The contenders are taken in turn in
// every run, so a load that comes and goes on the machine falls on all of them alike.
// Usage: bench_archive [MB] [runs]
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdint>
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

// Wall and CPU milliseconds of one run.
struct Time {
    double wall = 0, cpu = 0;
};

double cpuMs(int who) {
    rusage use{};
    getrusage(who, &use);
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(use.ru_utime) + ms(use.ru_stime);
}

// The time of the work, the CPU time counted for this process and the children it waited for.
Time measure(const std::function<void()>& work) {
    const double cpu0 = cpuMs(RUSAGE_SELF) + cpuMs(RUSAGE_CHILDREN);
    const auto t0 = Clock::now();
    work();
    return {std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
            cpuMs(RUSAGE_SELF) + cpuMs(RUSAGE_CHILDREN) - cpu0};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double fastest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

// The runs of one contender.
struct Runs {
    std::vector<double> wall, cpu;
    void add(Time t) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
};

void printRow(const char* what, const Runs& runs) {
    std::printf("  %-22s %7.0f (%7.0f) %8.0f\n", what, median(runs.wall), fastest(runs.wall),
                median(runs.cpu));
}

void printRatio(const char* what, const Runs& ours, const Runs& theirs) {
    std::printf("  %-22s %7.2fx (%6.2fx) %7.2fx\n", what, median(ours.wall) / median(theirs.wall),
                fastest(ours.wall) / fastest(theirs.wall), median(ours.cpu) / median(theirs.cpu));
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

    auto writeOurs = [&] {
        quill::writeOrbxArchive(ours, src / "sdbz.orb", src / "sabz.orb", password);
    };
    auto writeOursOffThread = [&] {
        offThread([&](const quill::ProgressSink& progress) {
            quill::writeOrbxArchive(ours, src / "sdbz.orb", src / "sabz.orb", password, progress);
        });
    };
    auto writeZip = [&] {
        fs::remove(theirs);
        run({"sh", "-c", "cd \"$1\" && zip -q -9 -P \"$2\" \"$3\" sdbz.orb sabz.orb", "sh",
             src.string(), password, theirs.string()});
    };
    auto openOursWith = [&](const quill::ProgressSink& progress) {
        auto r = quill::extractOrbxArchive(
            ours, outOurs, password,
            [](const std::string& t) { std::fprintf(stderr, "%s\n", t.c_str()); }, nullptr,
            progress);
        if (r != quill::ArchiveExtraction::Extracted) std::exit(1);
    };
    auto openOurs = [&] { openOursWith({}); };
    auto openOursOffThread = [&] { offThread(openOursWith); };
    auto openUnzip = [&] {
        run({"unzip", "-q", "-o", "-P", password, theirs.string(), "-d", outTheirs.string()});
    };

    cpu_set_t every;
    sched_getaffinity(0, sizeof every, &every);
    std::printf("message database of %.1f MB; median (fastest) of %d runs; cpu = user + system\n",
                dbSize / 1048576.0, runs);
    std::printf("  %-22s %7s %9s  %8s\n", "", "wall ms", "", "cpu ms");
    // Threads and programs started from here on run on the cores this thread may use.
    for (const bool oneCore : {false, true}) {
        if (oneCore) {
            cpu_set_t one;
            CPU_ZERO(&one);
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &every)) {
                    CPU_SET(c, &one);
                    break;
                }
            sched_setaffinity(0, sizeof one, &one);
            std::printf("one core\n");
        } else {
            std::printf("every core (%d)\n", CPU_COUNT(&every));
        }
        Runs write, writeOff, writeTheirs, open, openOff, openTheirs;
        for (int i = 0; i < runs; ++i) {
            write.add(measure(writeOurs));
            if (!oneCore) writeOff.add(measure(writeOursOffThread));
            writeTheirs.add(measure(writeZip));
        }
        for (int i = 0; i < runs; ++i) {
            open.add(measure(openOurs));
            if (!oneCore) openOff.add(measure(openOursOffThread));
            openTheirs.add(measure(openUnzip));
        }
        printRow("write  ours", write);
        if (!oneCore) printRow("       ours off-thread", writeOff);
        printRow("       zip -9 -P", writeTheirs);
        printRatio("       ours / zip", write, writeTheirs);
        printRow("open   ours", open);
        if (!oneCore) printRow("       ours off-thread", openOff);
        printRow("       unzip -P", openTheirs);
        printRatio("       ours / unzip", open, openTheirs);
    }
    sched_setaffinity(0, sizeof every, &every);
    std::printf("size: ours %.1f MB (%ju bytes)   zip %.1f MB (%ju bytes)\n",
                fs::file_size(ours) / 1048576.0, std::uintmax_t(fs::file_size(ours)),
                fs::file_size(theirs) / 1048576.0, std::uintmax_t(fs::file_size(theirs)));
    return 0;
}
