// Reads a message database of 970,000 messages of the older layout (the size of the device
// read-out benchmark's) into conversations, as the window does once the databases are complete,
// and in the same run scans the same rows with sqlite3, so the two figures can be compared side
// by side. Usage: bench_read_messages [messages] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "store/MessageReader.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quill::bench::processCpuMs;
using quill::bench::runTimed;
using quill::bench::Timed;

namespace {

double median(const std::vector<double>& v) {
    return quill::bench::percentile(v, 0.5);
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string messages = argc > 1 ? argv[1] : "970000";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    quill::test::TempDir dir;
    const fs::path data = dir.path() / "db";
    runTimed({MAKE_TEXT_EXPORT_DATA, data.string(), messages});
    const fs::path sms = data / "sms.db";
    const std::string query = "SELECT address,date,text,flags FROM message";
    const std::string sink = (dir.path() / "rows.txt").string();

    std::vector<double> oursWall, oursCpu, sqliteWall, sqliteCpu;
    std::size_t conversations = 0;
    for (int i = 0; i < runs; ++i) {
        // The database as the window reads it: its own working copy, opened as such.
        quill::MessageStore store;
        double cpu = processCpuMs() / 1e3;
        auto start = Clock::now();
        if (quill::GenerateSMSIndexPanel(store, sms, std::nullopt, {},
                                         quill::OpenMode::CreateIfMissing) !=
            quill::RebuildResult::Listed)
            return 1;
        oursWall.push_back(seconds(Clock::now() - start));
        oursCpu.push_back(processCpuMs() / 1e3 - cpu);
        conversations = store.ConversationIndex.Count();

        const Timed scan = runTimed(
            {"sh", "-c", "exec sqlite3 \"$1\" \"$2\" > \"$3\"", "sh", sms.string(), query, sink});
        sqliteWall.push_back(scan.wall);
        sqliteCpu.push_back(scan.cpu);
    }
    std::printf("%s messages in %zu conversations, %.1f MB; medians of %d runs\n", messages.c_str(),
                conversations, double(fs::file_size(sms)) / (1 << 20), runs);
    std::printf("  %-40s %8.3f s wall %8.3f s cpu\n", "sqlite3 scan of the message rows",
                median(sqliteWall), median(sqliteCpu));
    std::printf("  %-40s %8.3f s wall %8.3f s cpu\n", "ours: read into conversations",
                median(oursWall), median(oursCpu));
    std::printf("  ours / sqlite3: %.2fx wall\n", median(oursWall) / median(sqliteWall));
}
