#pragma once

#include <QImage>
#include <QRect>
#include <algorithm>

namespace quill {

// Calls `dot(x, y)` once for every other pixel along the edges of `r` that lies in `image`.
template <typename Dot>
void forEachFrameDot(const QImage& image, const QRect& r, Dot dot) {
    auto visit = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < image.width() && y < image.height() &&
            (x + y) % 2 == (r.left() + r.top()) % 2)
            dot(x, y);
    };
    for (int x = r.left(); x <= r.right(); ++x) {
        visit(x, r.top());
        if (r.bottom() != r.top()) visit(x, r.bottom());
    }
    for (int y = r.top() + 1; y < r.bottom(); ++y) {
        visit(r.left(), y);
        if (r.right() != r.left()) visit(r.right(), y);
    }
}

// The dotted frame of a focused control: every other pixel along the edges of `r` set to
// `colour`.
inline void drawDottedFrame(QImage& image, const QRect& r, QRgb colour) {
    forEachFrameDot(image, r, [&](int x, int y) { image.setPixel(x, y, colour); });
}

// The same dotted frame drawn by inverting the colour of each dot, so that it shows on a dark
// skin as on a light one; its alpha stays as it was.
inline void invertDottedFrame(QImage& image, const QRect& r) {
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_ARGB32);
    forEachFrameDot(image, r,
                    [&](int x, int y) { image.setPixel(x, y, image.pixel(x, y) ^ 0x00FFFFFFu); });
}

// Where a focused push button or list entry of `size` draws its dotted frame: a few pixels
// inside its edges (fewer on a small glyph button).
[[nodiscard]] inline QRect focusFrameFor(QSize size) {
    const int inset = std::min(size.width(), size.height()) < 24 ? 2 : 3;
    return QRect(QPoint(0, 0), size).adjusted(inset, inset, -inset - 1, -inset - 1);
}

}  // namespace quill
