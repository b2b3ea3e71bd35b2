// Times the pictures along the window's road: a backup of 5,000 messages and 1,000 pictures of
// 2 MB (make_attachment_backup) is written by the stand-in backup tool as a device's, and the
// window reads it out: the conversations shown (the first entry of the list painted), all the
// pictures in (copied into the work folder, the status line back from "Copying pictures n/m")
// and the run's end (the run's backup removed), each from the serial's report; the copy of the
// pictures alone from the tool's end. Then the web-page copy of all conversations
// (quillsms-cli export --html). Beside them: the tool alone writing the same backup, and cp -r
// of the same backup folder. Wall times are medians; CPU times (user+sys) are those of the
// window's process over its run and of the programs started.
// Usage: bench_readout_attachments [runs] [messages] [pictures] [picture-bytes] [first|middle|last]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/ReadOutSupport.h"
#include "device/DeviceRun.h"
#include "export/ArchiveShelf.h"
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

const QString kCopying = QStringLiteral("Copying pictures");

// Notes the first paint of a conversation list entry, and the status line's paint that no
// longer counts pictures after one that did (the status line paints each text at once).
class Watcher : public QObject {
public:
    explicit Watcher(TFormMain& form) : form_(form) {}
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        if (shown == Clock::time_point{} && qobject_cast<quill::TQuillSMSIndexPanel*>(object))
            shown = Clock::now();
        if (object->objectName() == QLatin1String("Notifier") && allIn == Clock::time_point{}) {
            const bool copying = form_.Status().NotifierText().startsWith(kCopying);
            if (copying) counting = true;
            if (counting && !copying) allIn = Clock::now();
        }
        return false;
    }
    Clock::time_point shown{}, allIn{};
    bool counting = false;

private:
    TFormMain& form_;
};

std::size_t filesBelow(const fs::path& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        n += it->is_regular_file(ec);
    return n;
}

struct Road {
    double shown = 0, allIn = 0, ended = 0, copy = 0, cpu = 0;
    std::size_t pictures = 0;
};

Road windowRun(const fs::path& work, const fs::path& times) {
    fs::remove_all(work);
    fs::remove(times);
    fs::create_directories(work);
    TFormMain form(windowOptions(work, STANDIN_BACKUP_TOOL));
    form.RegisterFileType = [](const quill::FileTypeRegistration&) {};
    form.show();
    QApplication::processEvents();
    Watcher watcher(form);
    qApp->installEventFilter(&watcher);
    const double cpuBefore = processCpuSeconds();
    report(form, "3");
    const auto start = Clock::now();
    report(form, kSerial);
    if (!waitFor([&] { return watcher.shown != Clock::time_point{}; }, std::chrono::minutes(15)))
        std::fprintf(stderr, "the conversations never showed\n");
    if (!waitFor([&] { return watcher.allIn != Clock::time_point{}; }, std::chrono::minutes(15)))
        std::fprintf(stderr, "the pictures never came in\n");
    waitFor([&] { return !form.Device().BackupRunning(); }, std::chrono::minutes(15));
    Road road;
    road.ended = seconds(Clock::now() - start);
    road.cpu = processCpuSeconds() - cpuBefore;
    qApp->removeEventFilter(&watcher);
    road.shown = seconds(watcher.shown - start);
    road.allIn = seconds(watcher.allIn - start);
    road.copy = seconds(watcher.allIn - toolNoted(times, "end"));
    road.pictures = filesBelow(form.Device().AttachmentsFolder());
    return road;
}

Timed median(const std::vector<Timed>& runs) {
    std::vector<double> wall, cpu;
    for (const Timed& t : runs) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    return {quill::bench::median(wall), quill::bench::median(cpu)};
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const long messages = argc > 2 ? std::atol(argv[2]) : 5000;
    const long pictures = argc > 3 ? std::atol(argv[3]) : 1000;
    const long long bytes = argc > 4 ? std::atoll(argv[4]) : 2097152;
    const std::string at = argc > 5 ? argv[5] : "middle";

    char scratch[] = "/tmp/bench-readout-attachments-XXXXXX";
    if (!::mkdtemp(scratch)) return 1;
    const fs::path dir = scratch;
    // The window's backups go to a folder of the benchmark's own, never to the user's.
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    quill::installFontSubstitutions();

    // The backup is made once and kept beside the benchmark (bench/run_attachments.sh shares it).
    const fs::path data = fs::path(BENCH_FOLDER) / "attachment-backup-data";
    const fs::path backup = data / "backup";
    const std::string stamp =
        std::to_string(messages) + " " + std::to_string(pictures) + " " + std::to_string(bytes);
    std::string made;
    std::getline(std::ifstream(data / "made"), made);
    if (made != stamp) {
        std::printf("making a backup of %ld messages and %ld pictures...\n", messages, pictures);
        std::fflush(stdout);
        fs::create_directories(data);
        runTimed({MAKE_ATTACHMENT_BACKUP, backup.string(), std::to_string(messages),
                  std::to_string(pictures), std::to_string(bytes)});
        std::ofstream(data / "made") << stamp << "\n";
    }
    setenv("QUILL_STANDIN_FROM", backup.c_str(), 1);
    setenv("QUILL_STANDIN_FILES", "0", 1);
    setenv("QUILL_STANDIN_DELAY_MS", "0", 1);
    setenv("QUILL_STANDIN_DB_AT", at.c_str(), 1);
    setenv("QUILL_STANDIN_UDID", kSerial.c_str(), 1);
    setenv("QUILL_STANDIN_TIMES", (dir / "times").c_str(), 1);

    std::vector<Timed> alone, copy, html;
    std::vector<double> shown, allIn, ended, pictureCopy, windowCpu;
    std::size_t picturesIn = 0;
    for (int i = 0; i < runs; ++i) {
        // Each side in turn, so that a busy machine slows them alike.
        fs::create_directories(dir / "alone");
        alone.push_back(runTimed(
            {STANDIN_BACKUP_TOOL, "-u", kSerial, "backup", "--full", (dir / "alone").string()}));
        fs::remove_all(dir / "alone");

        const Road road = windowRun(dir / "work", dir / "times");
        shown.push_back(road.shown);
        allIn.push_back(road.allIn);
        ended.push_back(road.ended);
        pictureCopy.push_back(road.copy);
        windowCpu.push_back(road.cpu);
        picturesIn = road.pictures;
        fs::remove_all(dir / "work");

        copy.push_back(runTimed({"cp", "-r", backup.string(), (dir / "copy").string()}));
        fs::remove_all(dir / "copy");

        html.push_back(
            runTimed({QUILLSMS_CLI, "export", backup.string(), (dir / "html").string(), "--html"}));
        fs::remove_all(dir / "html");
    }
    const Timed a = median(alone), c = median(copy), h = median(html);
    std::printf(
        "%ld messages, %ld pictures of %lld bytes, the databases %s among them; medians of "
        "%d runs\n\n",
        messages, pictures, bytes, at.c_str(), runs);
    std::printf("%-52s %9s %9s\n", "", "wall (s)", "CPU (s)");
    std::printf("%-52s %9.2f %9.2f\n", "backup tool alone, writing the backup", a.wall, a.cpu);
    std::printf("%-52s %9.2f\n", "window: conversations shown (from the serial)", median(shown));
    std::printf("%-52s %9.2f\n", "window: all pictures in (from the serial)", median(allIn));
    std::printf("%-52s %9.2f %9.2f\n", "window: run ended, its backup removed", median(ended),
                median(windowCpu));
    std::printf("%-52s %9.2f\n", "window: the pictures' copy, from the tool's end",
                median(pictureCopy));
    std::printf("%-52s %9.2f %9.2f\n", "quillsms-cli export --html (web-page copy)", h.wall, h.cpu);
    std::printf("%-52s %9.2f %9.2f\n", "cp -r of the backup folder", c.wall, c.cpu);
    std::printf("\npictures in the work folder after the read-out: %zu\n", picturesIn);
    std::printf(
        "window CPU: user+sys of the window's process over its run (the tool's not "
        "included)\n");
    fs::remove_all(dir);
    return 0;
}
