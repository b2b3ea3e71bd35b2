// Times the backup run of the window against the backup tool alone: the stand-in backup tool
// writes a backup of the given size (500 MB by default) holding a 100 MB message database
// (970,000 messages) and the address book among its first, middle or last files, and the
// window reads them out while the backup is written. For each placement it prints the tool's
// own time (started on its own, to its end), and for the window the time from the serial's
// report to the conversations listed and to the run's end (the run's backup removed). The
// tool notes the moment each database file is complete; from the second of them the window's
// road is broken down: the scan has both databases in the work folder and the conversations
// are being read, they are listed, and they are on the screen.
// Usage: bench_backup_run [total-MB] [MB-per-second, 0: as fast as the disk] [runs]
#include <stdlib.h>
#include <sys/resource.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/ReadOutSupport.h"
#include "export/ArchiveShelf.h"
#include "export/TreeViewByPanel.h"
#include "link/BackupTool.h"
#include "platform/LinkFrame.h"
#include "platform/Paths.h"
#include "shell/FrmMain.h"
#include "store/QuillSMSindexpanel.h"
#include "widgets/LumScrollBox.h"
#include "widgets/SkinFonts.h"

namespace fs = std::filesystem;
using quill::ConversationView;
using quill::TFormMain;
using namespace quill::bench;

namespace {

// The tool on its own, into a folder of its own, to its end.
double toolAlone(const fs::path& root) {
    fs::create_directories(root);
    quill::ToolProcess tool;
    const auto start = Clock::now();
    if (!tool.start(STANDIN_BACKUP_TOOL, quill::backupToolArguments(kSerial, root))) {
        std::fprintf(stderr, "%s\n", tool.error().c_str());
        std::exit(1);
    }
    while (tool.running())
        tool.readLines(std::chrono::milliseconds(50));
    const double took = seconds(Clock::now() - start);
    fs::remove_all(root);
    return took;
}

// Notes the moment the first entry of the conversation list has been painted.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(Clock::time_point& at) : at_(at) {}
    bool eventFilter(QObject* object, QEvent* event) override {
        // An entry's own painting takes well under a millisecond.
        if (event->type() == QEvent::Paint && at_ == Clock::time_point{} &&
            qobject_cast<quill::TQuillSMSIndexPanel*>(object))
            at_ = Clock::now();
        return false;
    }

private:
    Clock::time_point& at_;
};

// The moment the tool completed the second of the two databases, from its notes.
Clock::time_point secondDatabaseWritten(const fs::path& times) {
    return std::max(toolNoted(times, "sms"), toolNoted(times, "addressbook"));
}

struct Road {
    double shown = 0;  // the conversations listed, from the serial's report
    double ended = 0;  // the tool ended and the run's backup removed
    // From the moment the tool completed the second database:
    double reading = 0;    // both databases in the work folder, the conversations being read
    double listed = 0;     // the conversations read and listed
    double onScreen = 0;   // the list painted (the conversations shown)
    double toolEnded = 0;  // the tool's end (negative: before the second database)
};

Road windowRun(const fs::path& work, const fs::path& times) {
    fs::remove(times);
    fs::create_directories(work);
    TFormMain form(windowOptions(work, STANDIN_BACKUP_TOOL));
    form.RegisterFileType = [](const quill::FileTypeRegistration&) {};
    form.show();
    QApplication::processEvents();
    const auto listed = [&] {
        const auto* row = form.Shelf().FindTreeViewPanel(quill::ArchiveShelf::kDeviceRowTag);
        return row && row->DisplayText() == "iPhone" &&
               !ConversationView::pageContent(form.Conversations().BasePanel())
                    ->findChildren<quill::TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly)
                    .isEmpty();
    };
    Clock::time_point reading{}, read{}, painted{};
    // The conversations are on the screen when the first entry of the list has been painted.
    FirstPaint paints(painted);
    qApp->installEventFilter(&paints);
    QObject::connect(&form.Conversations(), &ConversationView::ConversationsReplacing,
                     [&] { reading = Clock::now(); });
    QObject::connect(&form.Conversations(), &ConversationView::ConversationsRead,
                     [&] { read = Clock::now(); });
    Road road;
    report(form, "3");
    const auto start = Clock::now();
    report(form, kSerial);
    if (!waitFor([&] { return listed() && painted != Clock::time_point{}; }))
        std::fprintf(stderr, "the conversations never showed\n");
    qApp->removeEventFilter(&paints);
    const auto shown = painted;
    road.shown = seconds(shown - start);
    waitFor([&] { return !form.Device().BackupRunning(); });
    road.ended = seconds(Clock::now() - start);
    const auto written = secondDatabaseWritten(times);
    road.reading = seconds(reading - written);
    road.listed = seconds(read - written);
    road.onScreen = seconds(shown - written);
    road.toolEnded = seconds(toolNoted(times, "end") - written);
    return road;
}

}  // namespace

int main(int argc, char** argv) {
    const int totalMb = argc > 1 ? std::atoi(argv[1]) : 500;
    const int mbPerSecond = argc > 2 ? std::atoi(argv[2]) : 0;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

    char scratch[] = "/tmp/bench-backup-run-XXXXXX";
    if (!::mkdtemp(scratch)) return 1;
    const fs::path dir = scratch;
    // The window's backups go to a folder of the benchmark's own, never to the user's.
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    quill::installFontSubstitutions();

    std::printf("generating a 100 MB message database...\n");
    std::fflush(stdout);
    const std::string make =
        std::string(MAKE_TEXT_EXPORT_DATA) + " " + (dir / "db").string() + " 970000 >/dev/null";
    if (std::system(make.c_str()) != 0) return 1;
    const fs::path sms = dir / "db" / "sms.db";
    std::printf("message database %.1f MB; backup %d MB in 250 files, written %s\n\n",
                double(fs::file_size(sms)) / (1 << 20), totalMb,
                mbPerSecond > 0 ? (std::to_string(mbPerSecond) + " MB/s").c_str()
                                : "as fast as the disk takes it");
    setenv("QUILL_STANDIN_SMS_DB", sms.c_str(), 1);
    setenv("QUILL_STANDIN_ADDRESS_BOOK", (dir / "db" / "AddressBook.sqlitedb").c_str(), 1);
    setenv("QUILL_STANDIN_TOTAL_MB", std::to_string(totalMb).c_str(), 1);
    setenv("QUILL_STANDIN_FILES", "250", 1);
    setenv("QUILL_STANDIN_DELAY_MS", "0", 1);
    setenv("QUILL_STANDIN_MB_PER_S", std::to_string(mbPerSecond).c_str(), 1);

    setenv("QUILL_STANDIN_TIMES", (dir / "times").c_str(), 1);

    struct Row {
        const char* at;
        double alone, shown, ended, reading, listed, onScreen, toolEnded, cpu;
    };
    std::vector<Row> rows;
    std::printf("%-9s %15s %24s %14s %14s\n", "databases", "tool alone (s)",
                "conversations shown (s)", "run ended (s)", "window CPU (s)");
    for (const char* at : {"first", "middle", "last"}) {
        setenv("QUILL_STANDIN_DB_AT", at, 1);
        std::vector<double> alone, shown, ended, reading, listed, onScreen, toolEnded, cpu;
        for (int i = 0; i < runs; ++i) {
            alone.push_back(toolAlone(dir / "alone"));
            const double cpuBefore = processCpuSeconds();
            const Road road = windowRun(dir / "work", dir / "times");
            cpu.push_back(processCpuSeconds() - cpuBefore);
            shown.push_back(road.shown);
            ended.push_back(road.ended);
            reading.push_back(road.reading);
            listed.push_back(road.listed);
            onScreen.push_back(road.onScreen);
            toolEnded.push_back(road.toolEnded);
        }
        rows.push_back({at, median(alone), median(shown), median(ended), median(reading),
                        median(listed), median(onScreen), median(toolEnded), median(cpu)});
        const Row& r = rows.back();
        std::printf("%-9s %15.2f %24.2f %14.2f %14.2f\n", at, r.alone, r.shown, r.ended, r.cpu);
        std::fflush(stdout);
    }
    std::printf("\nfrom the moment the tool completed the second database (s):\n");
    std::printf("%-9s %22s %20s %20s %12s\n", "databases", "read from work folder",
                "conversations listed", "conversations shown", "tool's end");
    for (const Row& r : rows)
        std::printf("%-9s %22.3f %20.3f %20.3f %12.3f\n", r.at, r.reading, r.listed, r.onScreen,
                    r.toolEnded);
    std::printf(
        "\nmedians of %d runs; the window scans when a file of the backup is complete, and every "
        "3 s;\nwindow CPU: user+sys of the window's process over its run (the tool's not "
        "included)\n",
        runs);
    fs::remove_all(dir);
    return 0;
}
