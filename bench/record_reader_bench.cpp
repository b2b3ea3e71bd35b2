// Extracts a database from a 100 MB backup record and, in the same run, copies the same record
// with cp, so the two figures can be compared side by side. Usage: bench_record_reader [MB] [runs]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "link/RecordReader.h"
#include "tests/support/BplistBuilder.h"
#include "tests/support/TempDir.h"

// Declared so posix_spawnp can hand the benchmark's own environment to cp, which it then finds
// through PATH.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Takes a copy so sorting leaves the caller's order alone; v must not be empty. With an even count
// it picks the upper middle, e.g. four runs give sorted index 2.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int runCp(const fs::path& from, const fs::path& to) {
    std::string a = from.string(), b = to.string();
    char* argv[] = {const_cast<char*>("cp"), a.data(), b.data(), nullptr};
    pid_t pid;
    // Returns -1 if cp could not be started, otherwise the raw wait status, which is 0 only when
    // cp exits normally with code 0.
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;

    quill::test::TempDir dir;
    // Shifting by 20 turns megabytes into bytes: 100 gives 104,857,600.
    std::string data(megabytes << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = char((i * 2654435761u) >> 13);
    const fs::path source = dir.path() / "source.mdbackup";
    quill::test::writeFile(source.string(),
                           quill::test::buildBackupRecord("Library/SMS/sms.db", data).bytes);
    // Frees the in-memory copy before timing so the payload is not held resident during the runs.
    data.clear();
    data.shrink_to_fit();
    const fs::path work = dir.path() / "work";
    fs::create_directory(work);

    std::vector<double> extract, copy;
    for (int i = 0; i < runs; ++i) {
        // The reader deletes the record it read: give it a second name of the same file.
        const fs::path record = dir.path() / "run.mdbackup";
        fs::create_hard_link(source, record);
        // Removes the previous run's output so each extraction writes its file afresh.
        fs::remove(work / "sdb.orb");
        quill::BackupIndex index;
        auto t0 = Clock::now();
        // Only this call is timed; its progress text goes to stderr, so stdout carries just the
        // figures.
        auto found = quill::FileManage(record, work, index, [](const std::string& text) {
            std::fprintf(stderr, "%s\n", text.c_str());
        });
        auto t1 = Clock::now();
        // Any other result ends the benchmark with exit code 1 before anything is printed.
        if (found != quill::ExtractedFile::MessageDatabase) return 1;
        extract.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());

        fs::remove(dir.path() / "copy");
        t0 = Clock::now();
        // Copies source, which survives every run, into a target removed just before.
        if (runCp(source, dir.path() / "copy") != 0) return 1;
        t1 = Clock::now();
        copy.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    double e = median(extract), c = median(copy);
    std::printf("record of %zu MB, median of %d runs\n", megabytes, runs);
    // Throughput is megabytes*1000/ms: 100 MB in 250 ms gives 400 MB/s.
    std::printf("  FileManage extract: %8.1f ms  (%.0f MB/s)\n", e, megabytes * 1000.0 / e);
    std::printf("  cp of the record:   %8.1f ms  (%.0f MB/s)\n", c, megabytes * 1000.0 / c);
    // Above 1 means extraction is slower than a plain copy of the same record.
    std::printf("  ratio extract/cp:   %8.2f\n", e / c);
    return 0;
}
