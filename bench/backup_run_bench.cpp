// Times the backup run of the window against the backup tool alone: the stand-in backup tool
// writes a backup of the given size (500 MB by default) holding a 100 MB message database
// (970,000 messages) and the address book among its first, middle or last files, and the
// window reads them out while the backup is written. For each placement it prints the tool's
// own time (started on its own, to its end), and for the window the time from the serial's
// report to the conversations listed and to the run's end (the run's backup removed).
// Usage: bench_backup_run [total-MB] [MB-per-second, 0: as fast as the disk] [runs]
#include <stdlib.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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
using Clock = std::chrono::steady_clock;
using quill::ConversationView;
using quill::TFormMain;

namespace {

const std::string kSerial = "00008030-001A2B3C4D5E6F70";

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

bool waitFor(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(std::chrono::minutes(10));
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void report(TFormMain& form, const std::string& text) {
    quill::WindowMessage message;
    message.message = quill::WM_COPYDATA;
    message.data = QByteArray::fromStdString(text) + QByteArray(1, '\0');
    form.WMCopyData(message);
}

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

struct Road {
    double shown = 0;  // the conversations listed
    double ended = 0;  // the tool ended and the run's backup removed
};

Road windowRun(const fs::path& work) {
    fs::create_directories(work);
    TFormMain::Options options;
    options.workFolder = work;
    options.settingsFile = quill::toQString(work / "settings.ini");
    options.connectorProgram = QStringLiteral("/bin/true");
    options.backupTool = QStringLiteral(STANDIN_BACKUP_TOOL);
    TFormMain form(options);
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
    Road road;
    report(form, "3");
    const auto start = Clock::now();
    report(form, kSerial);
    if (!waitFor(listed)) std::fprintf(stderr, "the conversations never showed\n");
    road.shown = seconds(Clock::now() - start);
    waitFor([&] { return !form.Device().BackupRunning(); });
    road.ended = seconds(Clock::now() - start);
    return road;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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

    std::printf("%-8s %16s %22s %18s\n", "databases", "tool alone (s)", "conversations shown (s)",
                "run ended (s)");
    for (const char* at : {"first", "middle", "last"}) {
        setenv("QUILL_STANDIN_DB_AT", at, 1);
        std::vector<double> alone, shown, ended;
        for (int i = 0; i < runs; ++i) {
            alone.push_back(toolAlone(dir / "alone"));
            const Road road = windowRun(dir / "work");
            shown.push_back(road.shown);
            ended.push_back(road.ended);
        }
        std::printf("%-8s %16.2f %22.2f %18.2f\n", at, median(alone), median(shown), median(ended));
        std::fflush(stdout);
    }
    std::printf(
        "\nmedians of %d runs; the window scans every 3 s and once more at the tool's end\n", runs);
    fs::remove_all(dir);
    return 0;
}
