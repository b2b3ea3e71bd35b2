// Writes an .orbx archive of a generated message database and opens it again, and in the same
// run does the same with zip -9 -P and unzip -P, so the figures compare side by side.
// Usage: bench_archive [MB] [runs]
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "export/OrbxArchive.h"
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

double medianMs(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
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

    double writeOurs = medianMs(
        runs, [&] { quill::writeOrbxArchive(ours, src / "sdbz.orb", src / "sabz.orb", password); });
    double writeZip = medianMs(runs, [&] {
        fs::remove(theirs);
        run({"sh", "-c", "cd \"$1\" && zip -q -9 -P \"$2\" \"$3\" sdbz.orb sabz.orb", "sh",
             src.string(), password, theirs.string()});
    });
    double openOurs = medianMs(runs, [&] {
        auto r = quill::extractOrbxArchive(ours, outOurs, password, [](const std::string& t) {
            std::fprintf(stderr, "%s\n", t.c_str());
        });
        if (r != quill::ArchiveExtraction::Extracted) std::exit(1);
    });
    double openUnzip = medianMs(runs, [&] {
        run({"unzip", "-q", "-o", "-P", password, theirs.string(), "-d", outTheirs.string()});
    });

    std::printf("message database of %.1f MB, median of %d runs\n", dbSize / 1048576.0, runs);
    std::printf("  write: ours %8.0f ms   zip -9 -P %8.0f ms   ratio %.2f\n", writeOurs, writeZip,
                writeOurs / writeZip);
    std::printf("  open:  ours %8.0f ms   unzip -P  %8.0f ms   ratio %.2f\n", openOurs, openUnzip,
                openOurs / openUnzip);
    std::printf("  size:  ours %8.1f MB   zip       %8.1f MB\n", fs::file_size(ours) / 1048576.0,
                fs::file_size(theirs) / 1048576.0);
    return 0;
}
