#include <gtest/gtest.h>

#include <vector>

#include "tests/gui/SkinFixtures.h"
#include "widgets/SkinGeometry.h"

namespace quill {
namespace {

using test::coordinateSkin;

// Checks that pixel (x, y) of `image` came from frame column cols[x] and row rows[y].
void expectSourceGrid(const QImage& image, const std::vector<int>& cols,
                      const std::vector<int>& rows) {
    ASSERT_EQ(image.width(), static_cast<int>(cols.size()));
    ASSERT_EQ(image.height(), static_cast<int>(rows.size()));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            ASSERT_EQ(qRed(pixel), cols[x]) << "column at x " << x << ", y " << y;
            ASSERT_EQ(qGreen(pixel), rows[y]) << "row at x " << x << ", y " << y;
        }
}

std::vector<int> repeat(int value, int times) {
    return std::vector<int>(times, value);
}
std::vector<int> range(int from, int to) {
    std::vector<int> values;
    for (int v = from; v <= to; ++v)
        values.push_back(v);
    return values;
}
std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(FrameExtraction, TakesEqualWidthFramesCountedFromOne) {
    struct Case {
        int skinWidth, frames, k, firstColumn, frameWidth;
    };
    for (const Case& c : {Case{80, 5, 1, 0, 16}, Case{80, 5, 3, 32, 16}, Case{80, 5, 5, 64, 16},
                          Case{78, 6, 6, 65, 13}, Case{152, 2, 2, 76, 76},
                          Case{83, 5, 5, 64, 16}}) {  // spare columns at the right are unused
        const QImage frame = extractFrame(coordinateSkin(c.skinWidth, 4), c.frames, c.k);
        ASSERT_EQ(frame.size(), QSize(c.frameWidth, 4)) << c.skinWidth << "/" << c.k;
        for (int x = 0; x < c.frameWidth; ++x)
            EXPECT_EQ(qRed(frame.pixel(x, 2)), c.firstColumn + x);
    }
    EXPECT_TRUE(extractFrame(coordinateSkin(80, 4), 5, 6).isNull());
    EXPECT_TRUE(extractFrame(coordinateSkin(80, 4), 5, 0).isNull());
}

TEST(CentreStretch, PageButtonOf100x22FromA16x16Frame) {
    const QImage result = centreStretch(coordinateSkin(16, 16), QSize(100, 22));
    const auto cols = join({range(0, 7), repeat(8, 84), range(8, 15)});
    // Rows 8-15 (eight) are stretched onto the nine rows 13-21; row 8 fills rows 8-12.
    const auto rows = join({range(0, 7), repeat(8, 5), repeat(8, 2), range(9, 15)});
    expectSourceGrid(result, cols, rows);
}

TEST(CentreStretch, OddFrameHeightKeepsTheBottomHalfWhole) {
    // A 16 x 29 frame: rows 0-13 on top, rows 14-28 at the bottom, row 14 stretched between.
    const QImage result = centreStretch(coordinateSkin(16, 29), QSize(20, 40));
    const auto cols = join({range(0, 7), repeat(8, 4), range(8, 15)});
    const auto rows = join({range(0, 13), repeat(14, 11), range(14, 28)});
    expectSourceGrid(result, cols, rows);
}

TEST(CentreStretch, ControlSmallerThanItsFrameOverlapsTheParts) {
    // 10 x 10 from 16 x 16. Across: the left half, then the frame's last two columns. Down:
    // the bottom half squeezed onto rows 1-9 is covered on rows 1-7 by the middle row, drawn
    // over the reversed range 8 .. -1 as the blit draws a rectangle whose ends are swapped.
    const QImage result = centreStretch(coordinateSkin(16, 16), QSize(10, 10));
    expectSourceGrid(result, join({range(0, 7), {14, 15}}), join({{0}, repeat(8, 7), {14, 15}}));
}

TEST(CentreStretch, NaturalSizeReproducesTheFrameExceptTheMiddleSeam) {
    // At 16 x 16 the bottom half lands on rows 7-15 and the middle row then covers row 7.
    const QImage result = centreStretch(coordinateSkin(16, 16), QSize(16, 16));
    expectSourceGrid(result, range(0, 15), join({range(0, 6), {8}, range(8, 15)}));
}

TEST(ThreeSlice, KeepsTheEndsAndStretchesColumnsFiveToTen) {
    for (int width : {16, 17, 40, 100, 333}) {
        const QImage result = threeSlice(coordinateSkin(16, 24), width);
        ASSERT_EQ(result.size(), QSize(width, 24));
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(qRed(result.pixel(x, 3)), x) << width;
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(qRed(result.pixel(width - 5 + x, 3)), 11 + x) << width;
        int previous = 5;
        for (int x = 5; x < width - 5; ++x) {
            const int column = qRed(result.pixel(x, 3));
            EXPECT_GE(column, previous) << "width " << width << ", x " << x;
            EXPECT_LE(column, 10);
            previous = column;
        }
        EXPECT_EQ(qRed(result.pixel(5, 3)), 5);
        if (width >= 16) {
            EXPECT_EQ(qRed(result.pixel(width - 6, 3)), 10) << width;
        }
        for (int y = 0; y < 24; ++y)
            EXPECT_EQ(qGreen(result.pixel(width / 2, y)), y);
    }
}

TEST(StretchCopy, ReversedSpanMirrorsAndEmptySpanDrawsNothing) {
    QImage target(4, 1, QImage::Format_ARGB32);
    target.fill(Qt::black);
    const QImage source = coordinateSkin(4, 1);
    stretchCopy(target, {4, -4}, {0, 1}, source, {0, 4}, {0, 1});
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(qRed(target.pixel(x, 0)), 3 - x);
    const QImage before = target;
    stretchCopy(target, {0, 0}, {0, 1}, source, {0, 4}, {0, 1});
    stretchCopy(target, {-10, 4}, {0, 1}, source, {0, 4}, {0, 1});  // wholly outside
    EXPECT_EQ(target, before);
}

}  // namespace
}  // namespace quill
