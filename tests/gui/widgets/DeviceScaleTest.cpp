// The skin on screens of more device pixels per pixel (a desktop scale of 1.25, 1.5 or 2): the
// art drawn anew at the scale rather than a picture of scale 1 enlarged, and captions that fit.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <cmath>

#include "widgets/Button2.h"
#include "widgets/SkinArt.h"
#include "widgets/SkinFonts.h"
#include "widgets/SkinGeometry.h"

namespace quill {
namespace {

constexpr qreal kRatios[] = {1.25, 1.5, 2};

int scaled(int pixels, qreal ratio) {
    return static_cast<int>(std::lround(pixels * ratio));
}

TEST(DeviceScale, ArtIsDrawnAtTheRatioInWholeFrames) {
    struct Case {
        const char* name;
        int frames;
        QSize frame;  // at scale 1
    };
    for (const qreal ratio : kRatios)
        for (const Case& c : {Case{"QVTBUTTON", 5, {16, 29}}, Case{"QVTBUTTONSMALL", 5, {25, 22}},
                              Case{"BUTTON1", 2, {76, 24}}, Case{"BUTTON2", 2, {16, 24}},
                              Case{"XPCHECKBOX", 6, {13, 13}}, Case{"PANELIN", 1, {48, 30}},
                              Case{"FRAMETOPLEFT", 1, {16, 42}}, Case{"GLYPHCLOSE", 1, {10, 12}}}) {
            const QImage art = loadArt(c.name, ratio);
            EXPECT_EQ(art.devicePixelRatio(), ratio) << c.name;
            EXPECT_EQ(art.size(), QSize(c.frames * scaled(c.frame.width(), ratio),
                                        scaled(c.frame.height(), ratio)))
                << c.name << " at " << ratio;
        }
    // At 1 the committed pictures, shared.
    EXPECT_EQ(loadArt("BUTTON2", 1), loadArt("BUTTON2"));
    EXPECT_EQ(loadArt("BUTTON2", 1).devicePixelRatio(), 1);
}

// How many of the pairs of neighbouring columns (2k, 2k + 1) differ somewhere. A picture of
// scale 1 doubled has none.
int differingColumnPairs(const QImage& image) {
    int pairs = 0;
    for (int x = 0; x + 1 < image.width(); x += 2)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixel(x, y) != image.pixel(x + 1, y)) {
                ++pairs;
                break;
            }
    return pairs;
}

TEST(DeviceScale, AControlAtRatioTwoHasSharpArtAndText) {
    const QImage button =
        renderButton2(loadArt("BUTTON2", 2), false, QSize(120, 24), "Copy All SMS", 2);
    ASSERT_EQ(button.size(), QSize(240, 48));
    EXPECT_EQ(button.devicePixelRatio(), 2);
    // The face's top border is one pixel of its colour, drawn as two whole device rows of it
    // with the face below: a one-device-pixel edge, not a blend over two.
    const QColor border(26, 62, 140);
    EXPECT_EQ(button.pixelColor(120, 0), border);
    EXPECT_EQ(button.pixelColor(120, 1), border);
    EXPECT_NE(button.pixelColor(120, 2), border);
    // The gradient and the caption have the device's detail: rows and columns are not doubled.
    int rowPairs = 0;
    for (int y = 2; y + 1 < 46; y += 2)
        rowPairs += button.pixel(60, y) != button.pixel(60, y + 1);
    EXPECT_GT(rowPairs, 15) << "the face's gradient is drawn per device row";
    EXPECT_GT(differingColumnPairs(button), 30) << "the caption is drawn at the device's pixels";

    // What the same control looked like when a picture of scale 1 was enlarged.
    const QImage one = renderButton2(loadArt("BUTTON2"), false, QSize(120, 24), "Copy All SMS");
    EXPECT_EQ(differingColumnPairs(one.scaled(240, 48)), 0);
}

// The leftmost and rightmost columns of the caption's white ink, or (-1, -1) for none.
std::pair<int, int> inkColumns(const QImage& image) {
    int left = -1, right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 255 && c.red() > 200 && c.green() > 200 && c.blue() > 200) {
                if (left < 0 || x < left) left = x;
                right = std::max(right, x);
            }
        }
    return {left, right};
}

TEST(DeviceScale, AButtonSizedForItsCaptionShowsItWholeAtEveryScale) {
    const QFont font = defaultControlFont(true);
    // The room between the caption's ink and the button's ends, in device pixels.
    const auto room = [&](const char* caption, qreal ratio) {
        // As wide as the button makes itself for the caption (its width at 1, + 10).
        const int width = QFontMetrics(font).horizontalAdvance(caption) + 10;
        const QImage button =
            renderButton2(loadArt("BUTTON2", ratio), false, QSize(width, 24), caption, ratio);
        const auto [left, right] = inkColumns(button);
        return std::min(left, button.width() - 1 - right);
    };
    for (const char* caption :
         {"Copy SMS From Ada Lovelace", "Copy All SMS", "Cancel", "Copy SMS From Wilhelmina Mmm"}) {
        const int atOne = room(caption, 1);
        ASSERT_GE(atOne, 3) << caption;
        // At every scale the caption keeps the room it has at 1, give or take a device pixel.
        for (const qreal ratio : kRatios)
            EXPECT_GE(room(caption, ratio), int(atOne * ratio) - 1) << caption << " at " << ratio;
    }
}

}  // namespace
}  // namespace quill
