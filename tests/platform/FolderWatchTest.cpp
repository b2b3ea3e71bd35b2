// The folder watch behind the backup run's scans: a completed file is reported at once, and the
// files completed while it waits out its settle interval are reported together after it, none
// lost.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/FolderWatch.h"
#include "tests/support/Files.h"
#include "tests/support/LinkHelpers.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

TEST(FolderWatch, TheFirstChangeIsReportedAtOnceAndThoseDuringTheSettleIntervalAfterIt) {
    test::TempDir dir;
    const struct {
        const char* name;
        int settleMs;
    } cases[] = {
        // An interval far beyond the test's deadline: only a report that does not wait for it
        // can come at all.
        {"at once", 3600 * 1000},
        // A short one: the files written during it are reported once it is over.
        {"after the interval", 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir.path() / c.name;
        FolderWatch watch(nullptr, c.settleMs);
        int reports = 0;
        QObject::connect(&watch, &FolderWatch::changed, [&] { ++reports; });
        // The folder comes only after the watch has started, with its sub-folder, as the
        // backup tool makes them.
        ASSERT_TRUE(watch.watch(folder));
        fs::create_directories(folder / "3d");
        test::writeText(folder / "3d" / "first", "complete");
        ASSERT_TRUE(test::waitUntil([&] { return reports >= 1; }, 10000));
        if (c.settleMs > 10000) continue;
        test::writeText(folder / "3d" / "second", "complete");
        test::writeText(folder / "third", "complete");
        EXPECT_TRUE(test::waitUntil([&] { return reports >= 2; }, 10000));
        watch.stop();
    }
}

}  // namespace
}  // namespace quill
