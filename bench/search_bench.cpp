// Times the search over a read-out of 1,000,000 messages of the newer tables (the data of
// `run_text_export.sh modern`, made when missing): building the index (time, and memory as the
// index's own size and the growth of the process's resident peak), and a search per keystroke
// for words typed one character at a time, up to eight: the time to the first page of 50 hits
// and the time to every hit, median and 99th percentile per length of the text.
// Usage: bench_search [data-folder] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "store/MessageReader.h"
#include "store/SearchIndex.h"

namespace fs = std::filesystem;
using quill::bench::percentile;
using quill::bench::resetPeak;
using quill::bench::statusKb;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The first n characters of a UTF-8 word.
std::string prefix(const std::string& word, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t k = 0; k < n && at < word.size(); ++k)
        do
            ++at;
        while (at < word.size() && (static_cast<unsigned char>(word[at]) & 0xC0) == 0x80);
    return word.substr(0, at);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path data = argc > 1 ? argv[1] : "bench/modern-text-export-data";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (!fs::exists(data / "sms.db")) {
        const std::string make =
            std::string(MAKE_MODERN_TEXT_EXPORT_DATA) + " " + data.string() + " >/dev/null";
        if (std::system(make.c_str()) != 0) return 1;
    }

    quill::MessageStore store;
    auto start = Clock::now();
    const auto result = quill::GenerateSMSIndexPanel(
        store, data / "sms.db", data / "AddressBook.sqlitedb",
        [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
        quill::OpenMode::ReadOnly);
    if (result != quill::RebuildResult::Listed) return 1;
    std::size_t messages = 0;
    for (const auto& list : store.MessageLists)
        messages += list.size();
    std::printf("%zu messages in %zu conversations, read in %.0f ms\n", messages,
                store.ConversationIndex.Count(), msSince(start));

    std::vector<double> builds;
    quill::SearchIndex index;
    long peakGrowthKb = 0;
    for (int r = 0; r < runs; ++r) {
        index = {};
        resetPeak();
        const long before = statusKb("VmRSS:");
        start = Clock::now();
        index = quill::SearchIndex::Build(store);
        builds.push_back(msSince(start));
        peakGrowthKb = std::max(peakGrowthKb, statusKb("VmHWM:") - before);
    }
    std::printf(
        "index build: median %.0f ms (min %.0f, max %.0f); index %.1f MB, resident peak "
        "+%.1f MB\n",
        percentile(builds, 0.5), percentile(builds, 0), percentile(builds, 1),
        double(index.MemoryBytes()) / (1 << 20), double(peakGrowthKb) / 1024);

    // Words typed a character at a time: common, rare, accented, non-Latin and absent ones.
    const std::vector<std::string> words = {"station ", "tomorrow", "strasse",  "café lun",
                                            "running",  "🙂 see", "thanks m", "zebra cr"};
    std::map<std::size_t, std::vector<double>> firstPage, every;
    std::map<std::size_t, std::size_t> hitsOf;
    std::vector<double> allFirst, allEvery;
    std::vector<quill::SearchHit> hits;
    for (int r = 0; r < runs; ++r)
        for (const std::string& word : words)
            for (std::size_t n = 1; n <= 8; ++n) {
                const std::string typed = prefix(word, n);
                const quill::SearchQuery query(typed);
                hits.clear();
                start = Clock::now();
                quill::SearchIndex::Run run = index.Search(query);
                run.Next(hits, 50);
                const double first = msSince(start);
                while (!run.Done())
                    run.Next(hits, SIZE_MAX);
                (void)index.MatchingConversations(query);
                const double all = msSince(start);
                firstPage[n].push_back(first);
                every[n].push_back(all);
                allFirst.push_back(first);
                allEvery.push_back(all);
                hitsOf[n] += hits.size();
            }
    std::printf("\nsearch per keystroke (%zu words, %d runs)\n", words.size(), runs);
    std::printf("  chars   first 50 hits: median    p99   every hit: median     p99   hits/word\n");
    for (std::size_t n = 1; n <= 8; ++n)
        std::printf("  %5zu   %19.2f ms %6.2f ms %15.2f ms %6.2f ms %10zu\n", n,
                    percentile(firstPage[n], 0.5), percentile(firstPage[n], 0.99),
                    percentile(every[n], 0.5), percentile(every[n], 0.99),
                    hitsOf[n] / words.size() / std::size_t(runs));
    std::printf("  all     %19.2f ms %6.2f ms %15.2f ms %6.2f ms\n", percentile(allFirst, 0.5),
                percentile(allFirst, 0.99), percentile(allEvery, 0.5), percentile(allEvery, 0.99));
    return 0;
}
