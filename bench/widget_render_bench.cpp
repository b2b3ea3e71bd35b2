// Times the skinned controls' rendering: the centre stretch of a skin frame against the same
// copies made with QPainter::drawImage (nearest neighbour), and each control's whole rendering.
// Usage: bench_widget_render [iterations]
#include <QApplication>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "widgets/Button2.h"
#include "widgets/SkinArt.h"
#include "widgets/SkinFonts.h"
#include "widgets/SkinGeometry.h"
#include "widgets/StripButton.h"
#include "widgets/XP_CheckBox.h"

using Clock = std::chrono::steady_clock;

namespace {

// Median microseconds per call over `runs` batches of `iterations` calls.
double timeIt(int iterations, const std::function<void()>& work) {
    std::vector<double> batches;
    // The batch count is fixed at seven, so the median is the fourth-smallest per-call time
    // (sorted index 3).
    for (int run = 0; run < 7; ++run) {
        const auto start = Clock::now();
        for (int i = 0; i < iterations; ++i)
            work();
        const std::chrono::duration<double, std::micro> took = Clock::now() - start;
        // Per-call time is the batch time over iterations: 4000 µs for 2000 calls gives 2.0.
        batches.push_back(took.count() / iterations);
    }
    std::sort(batches.begin(), batches.end());
    return batches[batches.size() / 2];
}

// The same layout as the centre stretch, drawn with the toolkit's scaled image drawing.
QImage painterStretch(const QImage& frame, QSize size) {
    const int W = size.width(), H = size.height(), w = frame.width(), h = frame.height();
    // Builds a strip W wide and h high. The right w columns are copied as they are, frame column
    // w/2 is stretched over columns 0 to W-w/2-1, then the left half is drawn on top. With w=10
    // and W=100, frame columns 5 to 9 end at 95 to 99, column 5 fills 5 to 94, and columns 0 to 4
    // start the strip.
    QImage strip(W, h, QImage::Format_ARGB32);
    strip.fill(Qt::transparent);
    {
        QPainter p(&strip);
        // Source mode replaces pixels, alpha included, instead of blending, so each later draw
        // overwrites the earlier one exactly.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QRect(W - w, 0, w, h), frame);
        p.drawImage(QRect(0, 0, W - w / 2, h), frame, QRect(w / 2, 0, 1, h));
        p.drawImage(QRect(0, 0, w / 2, h), frame, QRect(0, 0, w / 2, h));
    }
    QImage result(size, QImage::Format_ARGB32);
    result.fill(Qt::transparent);
    QPainter p(&result);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // Vertical pass: the top h/2 rows go first, the lower rows are placed at the bottom, and strip
    // row h/2 is stretched over the gap. With h=22 and H=60, the top is rows 0 to 10, the bottom
    // rows 48 to 59, and the middle rows 11 to 47.
    p.drawImage(QRect(0, 0, W, h / 2), strip, QRect(0, 0, W, h / 2));
    p.drawImage(QRect(0, H - h / 2 - 1, W, h / 2 + 1), strip, QRect(0, h / 2, W, h - h / 2));
    // No middle band is drawn when there is no gap, e.g. H=22 with h=22 gives -1.
    if (H - 2 * (h / 2) - 1 > 0)
        p.drawImage(QRect(0, h / 2, W, H - 2 * (h / 2) - 1), strip, QRect(0, h / 2, W, 1));
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // Uses the offscreen platform unless one is already set, so the bench runs without a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const QImage frame = quill::extractFrame(quill::loadArt("QVTBUTTONLIST"), 5, 1);

    std::printf("microseconds per call, median of 7 batches of %d\n", iterations);
    for (QSize size : {QSize(100, 22), QSize(462, 60)}) {
        // The returned image is discarded; the figure covers making and freeing it.
        const double ours = timeIt(iterations, [&] { quill::centreStretch(frame, size); });
        const double qt = timeIt(iterations, [&] { painterStretch(frame, size); });
        std::printf("centre stretch %dx%d: %.2f (QPainter::drawImage: %.2f)\n", size.width(),
                    size.height(), ours, qt);
    }

    quill::StripFace face;
    face.caption = "WebSite";
    face.font = quill::defaultControlFont();
    const QImage strip = quill::loadArt("QVTBUTTON");
    std::printf("strip button 76x29 with caption: %.2f\n", timeIt(iterations, [&] {
                    quill::renderStripButton(strip, 5, 1, QSize(76, 29), face);
                }));
    const QImage button2 = quill::loadArt("BUTTON2");
    std::printf("two-frame button 90x24 with caption: %.2f\n", timeIt(iterations, [&] {
                    quill::renderButton2(button2, false, QSize(90, 24), "Copy All SMS");
                }));
    quill::BoxFace box;
    box.caption = "Protect By Password";
    box.font = quill::defaultControlFont();
    box.focused = true;
    const QImage checkSkin = quill::loadArt("XPCHECKBOX");
    std::printf("check box 121x17 focused: %.2f\n",
                timeIt(iterations, [&] { quill::renderBox(checkSkin, 2, QSize(121, 17), box); }));

    // What a paint costs once the buffer exists: one copy to the window's backing store.
    const QImage buffer = quill::renderStripButton(strip, 5, 1, QSize(76, 29), face);
    // The backing image has the window's smallest size; the copy at (69, 428) ends at (145, 457),
    // inside it.
    QImage backing(706, 476, QImage::Format_ARGB32_Premultiplied);
    std::printf("buffer copy 76x29 (paintEvent): %.2f\n", timeIt(iterations * 10, [&] {
                    // Each call constructs its own painter, so painter setup is part of the
                    // figure.
                    QPainter p(&backing);
                    p.drawImage(69, 428, buffer);
                }));
    return 0;
}
