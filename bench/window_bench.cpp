// Times the main window's message area, headless: listing 10,000 conversations, and opening a
// conversation of 20,000 messages until its last page is built. Each case runs on a fresh
// window; peak memory is the process's resident high-water mark, reset before each case.
// The search: a read-out of many messages indexed off the GUI thread (the time until the index
// is ready and the longest pause of the GUI thread meanwhile), then a word typed a key at a
// time, each key timed until its first results show and until all are gathered.
// A conversation of 2,000 pictures (each its own file, a 12-megapixel JPEG) is opened until its
// first page is painted full (to compare with the long conversation's first page, run with as
// many messages), and until the thumbnails of that page are in.
// Usage: bench_window [conversations] [messages] [runs] [search-messages] [WIDTHxHEIGHT]
//                     [pictures]
// The window has the given size (706x476, its smallest, by default). QUILL_BENCH_CASES picks
// cases by name, separated by commas: list, open, first, pictures, back, search (all unset).
// Each case prints its median wall time and the process's processor time in that run; the
// list also its stages.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "shell/FrmMain.h"
#include "store/MessageReader.h"
#include "store/MessageSearch.h"
#include "store/QuillSMSindexpanel.h"
#include "store/QuillSMSpanel.h"
#include "store/ThumbnailCache.h"
#include "tests/support/SampleDatabases.h"
#include "widgets/LumScrollBox.h"
#include "widgets/SkinFonts.h"

namespace fs = std::filesystem;
// The window's size in every case.
QSize windowSize(706, 476);
using Clock = std::chrono::steady_clock;
using quill::ConversationView;
using quill::TFormMain;
using quill::bench::percentile;
using quill::bench::processCpuMs;
using quill::bench::resetPeak;
using quill::bench::statusKb;
using quill::test::SampleMessage;

namespace {

constexpr std::int64_t kStart = 1'700'000'000;

const char* const kTexts[] = {
    "ok",
    "See you at 8 at the usual place",
    "The train is late again, save me a seat at the back if you get there first.",
    "Remember to water the tomatoes while I am away, the small pot on the left needs the most "
    "water, and the big one by the door only every other day.",
};

// Notes the moment the page's view is first painted full: the bubble that reaches its bottom
// edge painted.
class FirstFullPaint : public QObject {
public:
    explicit FirstFullPaint(quill::TLumScrollBox* page) : page_(page) {
        qApp->installEventFilter(this);
    }
    std::optional<Clock::time_point> at;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Paint || at) return false;
        auto* bubble = qobject_cast<QWidget*>(object);
        if (bubble && bubble->parent() == quill::ConversationView::pageContent(page_) &&
            bubble->objectName().startsWith("MSGPANEL") &&
            bubble->geometry().bottom() >= page_->viewport()->height())
            at = Clock::now();
        return false;
    }

private:
    quill::TLumScrollBox* page_;
};

struct Figures {
    double ms = 0;
    double cpuMs = 0;  // processor time of the process (every thread) during the case
    long baseKb = 0;   // resident before the case
    long peakKb = 0;   // resident high-water mark during the case
    // The stages of a case that notes them, in ms.
    static constexpr int kStages = 3;
    double stageMs[kStages] = {};
};

// Runs `work` on a fresh window over the work folder, in a process of its own so that no
// earlier case's freed memory hides this one's, and reports its time and memory.
template <typename Work>
Figures measure(int argc, char** argv, const fs::path& work, Work&& body) {
    // What is printed so far goes out once, not again from the child's copy of the buffer.
    std::fflush(stdout);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) std::abort();
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        QApplication app(argc, argv);
        quill::installFontSubstitutions();
        TFormMain::Options options;
        options.workFolder = work;
        options.settingsFile = QString::fromStdString((work / "settings.ini").string());
        TFormMain form(options);
        // A developer tool is no program to open archives with.
        form.RegisterFileType = [](const quill::FileTypeRegistration&) {};
        form.show();
        form.resize(windowSize);
        QApplication::processEvents();
        Figures f;
        f.ms = body(
            form,
            [&] {
                QApplication::processEvents();
                resetPeak();
                f.baseKb = statusKb("VmRSS:");
                f.cpuMs = -processCpuMs();
                return Clock::now();
            },
            f);
        // A case that ends its timing before its own extra work has taken its processor time.
        if (f.cpuMs < 0) f.cpuMs += processCpuMs();
        QApplication::processEvents();  // the posted paints and layouts of what was built
        f.peakKb = statusKb("VmHWM:");
        if (write(pipeEnds[1], &f, sizeof f) != sizeof f) std::_Exit(1);
        std::_Exit(0);
    }
    close(pipeEnds[1]);
    Figures f;
    if (read(pipeEnds[0], &f, sizeof f) != sizeof f) std::fprintf(stderr, "a case failed\n");
    close(pipeEnds[0]);
    waitpid(child, nullptr, 0);
    return f;
}

// The run of median time (by nearest rank, the lower middle of an even count).
Figures medianRun(std::vector<Figures> runs) {
    std::sort(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.ms < b.ms; });
    std::vector<double> ms;
    for (const Figures& f : runs)
        ms.push_back(f.ms);
    const double median = percentile(ms, 0.5);
    for (const Figures& f : runs)
        if (f.ms == median) return f;
    return runs.front();
}

void report(const char* what, const std::vector<Figures>& runs) {
    const Figures m = medianRun(runs);
    std::printf("%-44s %8.1f ms   cpu %7.1f ms   resident %6.1f MB, peak %6.1f MB (+%.1f MB)\n",
                what, m.ms, m.cpuMs, m.baseKb / 1024.0, m.peakKb / 1024.0,
                (m.peakKb - m.baseKb) / 1024.0);
}

// The stages of a case's median run, each the median of its own over the runs.
void reportStages(const std::vector<Figures>& runs, const char* const (&names)[Figures::kStages]) {
    for (int k = 0; k < Figures::kStages; ++k) {
        std::vector<double> ms;
        for (const Figures& f : runs)
            ms.push_back(f.stageMs[k]);
        std::printf("  %-42s %8.1f ms\n", names[k], percentile(ms, 0.5));
    }
}

// Whether the case is among those asked for (QUILL_BENCH_CASES, names separated by commas;
// every case when unset).
bool wanted(const char* name) {
    const QByteArray cases = qgetenv("QUILL_BENCH_CASES");
    return cases.isEmpty() || cases.split(',').contains(name);
}

// The pictures' messages: "[Attachment: IMG_n.jpg]" each, a picture file of its own.
void setPictureSource(TFormMain& form, const fs::path& folder) {
    form.Conversations().SetAttachmentSource([folder](std::size_t, std::size_t i,
                                                      const quill::TMSGItem&) {
        const QString name = QStringLiteral("IMG_%1.jpg").arg(i);
        return std::vector<quill::BubbleAttachment>{{name,
                                                     QStringLiteral("[Attachment: ") + name + u']',
                                                     folder / name.toStdString(), true}};
    });
}

// Time to the first page painted full, and to the thumbnails of its bubbles in.
double openFirstPage(TFormMain& form, const fs::path& db, const fs::path& noBook, auto begin,
                     bool waitForThumbnails) {
    form.Conversations().GenerateSMSIndexPanel(db, noBook);
    auto* entry = ConversationView::pageContent(form.Conversations().BasePanel())
                      ->findChild<quill::TQuillSMSIndexPanel*>();
    FirstFullPaint painted(form.Conversations().BasePanel());
    const auto start = begin();
    form.SMSIndexClick(entry);
    QApplication::processEvents();
    if (!painted.at) return -1.0;
    if (!waitForThumbnails)
        return std::chrono::duration<double, std::milli>(*painted.at - start).count();
    // The bubbles on view have asked for their thumbnails when painted: wait until they are in.
    for (;;) {
        bool all = true;
        for (auto* bubble : ConversationView::pageContent(form.Conversations().BasePanel())
                                ->findChildren<quill::TQuillSMSPanel*>()) {
            if (bubble->visibleRegion().isEmpty()) continue;
            for (int k = 0; k < int(bubble->attachments().size()); ++k)
                if (bubble->thumbnail(k).isNull()) all = false;
        }
        if (all) break;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const int conversations = argc > 1 ? std::atoi(argv[1]) : 10'000;
    const int messages = argc > 2 ? std::atoi(argv[2]) : 20'000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    if (argc > 5) {
        const QStringList size = QString::fromLatin1(argv[5]).split(u'x');
        if (size.size() == 2) windowSize = QSize(size[0].toInt(), size[1].toInt());
    }
    const int pictures = argc > 6 ? std::atoi(argv[6]) : 2'000;

    char folder[] = "/tmp/bench_window.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const fs::path work = folder;
    const fs::path many = work / "many.db", longOne = work / "long.db", noBook = work / "none.db";
    {
        std::vector<SampleMessage> rows;
        for (int i = 0; i < conversations; ++i)
            rows.push_back({"+1555" + std::to_string(1'000'000 + i), kStart + i, kTexts[i % 4],
                            i % 2 ? 2 : 3});
        quill::test::createMessageDatabase(many.string(), rows);
        rows.clear();
        for (int i = 0; i < messages; ++i)
            rows.push_back({"+15550100999", kStart + 300 * i, kTexts[i % 4], i % 3 ? 2 : 3});
        quill::test::createMessageDatabase(longOne.string(), rows);
    }
    // A conversation of pictures.
    const fs::path picturesDb = work / "pictures.db", pictureFolder = work / "pictures";
    if (wanted("pictures")) {
        fs::create_directories(pictureFolder);
        QImage photo(4000, 3000, QImage::Format_RGB32);
        QPainter painter(&photo);
        for (int band = 0; band < 30; ++band)
            painter.fillRect(0, band * 100, 4000, 100, QColor::fromHsv(band * 12, 160, 220));
        painter.end();
        const fs::path first = pictureFolder / "IMG_0.jpg";
        photo.save(QString::fromStdString(first.string()), "JPEG", 90);
        std::vector<SampleMessage> withPictures;
        for (int i = 0; i < pictures; ++i) {
            // Files of their own, sharing their bytes.
            if (i > 0)
                fs::create_hard_link(first, pictureFolder / ("IMG_" + std::to_string(i) + ".jpg"));
            withPictures.push_back({"+15550100777", kStart + 300 * i,
                                    "[Attachment: IMG_" + std::to_string(i) + ".jpg]", 3});
        }
        quill::test::createMessageDatabase(picturesDb.string(), withPictures);
    }

    std::printf(
        "bench_window: %d conversations; one conversation of %d messages; window %dx%d; median "
        "of %d\n",
        conversations, messages, windowSize.width(), windowSize.height(), runs);
    std::vector<Figures> list, open, first, back, picturesFirst, picturesIn;
    for (int r = 0; r < runs; ++r) {
        if (wanted("list"))
            list.push_back(measure(argc, argv, work, [&](TFormMain& form, auto begin, Figures& f) {
                const auto start = begin();
                form.Conversations().GenerateSMSIndexPanel(many, noBook);
                const auto listed = Clock::now();
                QApplication::processEvents();
                const auto end = Clock::now();
                f.cpuMs += processCpuMs();
                // The reading alone, again into a store of its own, parts the call's time.
                quill::MessageStore store;
                const auto readStart = Clock::now();
                quill::GenerateSMSIndexPanel(store, many, noBook, {}, quill::OpenMode::ReadOnly);
                f.stageMs[0] =
                    std::chrono::duration<double, std::milli>(Clock::now() - readStart).count();
                f.stageMs[1] = std::chrono::duration<double, std::milli>(listed - start).count() -
                               f.stageMs[0];
                f.stageMs[2] = std::chrono::duration<double, std::milli>(end - listed).count();
                return std::chrono::duration<double, std::milli>(end - start).count();
            }));
        if (wanted("open"))
            open.push_back(measure(argc, argv, work, [&](TFormMain& form, auto begin, Figures&) {
                form.Conversations().GenerateSMSIndexPanel(longOne, noBook);
                auto* entry = ConversationView::pageContent(form.Conversations().BasePanel())
                                  ->findChild<quill::TQuillSMSIndexPanel*>();
                const auto start = begin();
                form.SMSIndexClick(entry);
                QApplication::processEvents();
                return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            }));
        if (wanted("first"))
            first.push_back(measure(argc, argv, work, [&](TFormMain& form, auto begin, Figures&) {
                return openFirstPage(form, longOne, noBook, begin, false);
            }));
        if (wanted("pictures"))
            picturesFirst.push_back(
                measure(argc, argv, work, [&](TFormMain& form, auto begin, Figures&) {
                    setPictureSource(form, pictureFolder);
                    return openFirstPage(form, picturesDb, noBook, begin, false);
                }));
        if (wanted("pictures"))
            picturesIn.push_back(
                measure(argc, argv, work, [&](TFormMain& form, auto begin, Figures&) {
                    setPictureSource(form, pictureFolder);
                    return openFirstPage(form, picturesDb, noBook, begin, true);
                }));
        if (wanted("back"))
            back.push_back(measure(argc, argv, work, [&](TFormMain& form, auto begin, Figures&) {
                form.Conversations().GenerateSMSIndexPanel(many, noBook);
                form.SMSIndexClick(ConversationView::pageContent(form.Conversations().BasePanel())
                                       ->findChild<quill::TQuillSMSIndexPanel*>());
                const auto start = begin();
                form.Button1OnClick();
                QApplication::processEvents();
                return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            }));
    }
    if (!list.empty()) {
        report("list the conversations (read + list)", list);
        reportStages(list, {"read the database", "make and place the list's entries",
                            "the events after (layout, paint)"});
    }
    if (!open.empty()) report("open the long conversation (all pages)", open);
    if (!first.empty()) report("open it: its first page painted full", first);
    if (!back.empty()) report("back from a conversation to the list", back);
    if (!picturesFirst.empty()) {
        std::printf("a conversation of %d messages:\n", pictures);
        report("  of pictures: first page painted full", picturesFirst);
        report("  of pictures: thumbnails of the first page in", picturesIn);
    }
    if (!wanted("search")) {
        fs::remove_all(work);
        return 0;
    }

    // The search over a large read-out: 500 conversations of modern-length messages.
    const int searchMessages = argc > 4 ? std::atoi(argv[4]) : 300'000;
    const fs::path large = work / "large.db";
    {
        static const char* const kWords[] = {"train",   "tomatoes", "seat",    "water",
                                             "morning", "station",  "bicycle", "dinner"};
        std::vector<SampleMessage> rows;
        rows.reserve(std::size_t(searchMessages));
        for (int i = 0; i < searchMessages; ++i)
            rows.push_back(
                {"+1555" + std::to_string(2'000'000 + i % 500), kStart + 60LL * i,
                 std::string(kTexts[i % 4]) + " " + kWords[(i / 7) % 8] + " " + std::to_string(i),
                 i % 2 ? 2 : 3});
        quill::test::createMessageDatabase(large.string(), rows);
    }
    double longestPause = 0;
    const Figures build = measure(argc, argv, work, [&](TFormMain& form, auto begin, Figures&) {
        form.Conversations().GenerateSMSIndexPanel(large, noBook);
        const auto start = begin();
        // The index is built behind the window: a timer of the GUI thread notes its longest wait.
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longestPause = std::max(longestPause, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        tick.start();
        while (!form.Search().IndexReady())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::printf("%-44s %8.1f ms   (the GUI thread's longest pause meanwhile %.1f ms)\n",
                    "search index built off the GUI thread", ms, longestPause);
        std::fflush(stdout);
        return ms;
    });
    std::printf("search: %d messages in 500 conversations\n", searchMessages);
    report("search index built (read-out already listed)", {build});
    measure(argc, argv, work, [&](TFormMain& form, auto begin, Figures&) {
        form.Conversations().GenerateSMSIndexPanel(large, noBook);
        quill::MessageSearch& search = form.Search();
        while (!search.IndexReady())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        begin();
        std::vector<double> firstShown, allGathered;
        for (const char* word : {"train", "tomatoes", "zzzzzzzz", "station"}) {
            const std::string text = word;
            for (std::size_t n = 1; n <= text.size(); ++n) {
                const auto start = Clock::now();
                search.SetSearchText(QString::fromStdString(text.substr(0, n)));
                firstShown.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                while (!search.SearchDone())
                    QApplication::processEvents();
                allGathered.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
            search.SetSearchText({});
        }
        std::printf("%-44s median %6.1f ms, 99th percentile %6.1f ms\n",
                    "a key typed: its first results shown", percentile(firstShown, 0.5),
                    percentile(firstShown, 0.99));
        std::printf("%-44s median %6.1f ms, 99th percentile %6.1f ms\n",
                    "a key typed: all its results gathered", percentile(allGathered, 0.5),
                    percentile(allGathered, 0.99));
        std::fflush(stdout);
        return 0.0;
    });
    fs::remove_all(work);
    return 0;
}
