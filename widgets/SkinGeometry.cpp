#include "widgets/SkinGeometry.h"

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace quill {

namespace {

QImage blankImage(QSize size) {
    QImage image(size.expandedTo(QSize(0, 0)), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// Destination pixel i of a span maps to this source offset (0 .. |src| - 1).
int sourceIndex(int i, int dstCount, int srcCount) {
    return static_cast<int>(static_cast<long long>(i) * srcCount / dstCount);
}

// Destination coordinate of step i along a span, honouring a mirrored (negative) span.
int destinationIndex(Span span, int i) {
    return span.count >= 0 ? span.start + i : span.start - 1 - i;
}

}  // namespace

QImage extractFrame(const QImage& skin, int frames, int k) {
    if (frames < 1 || k < 1 || k > frames) return {};
    const int frameWidth = skin.width() / frames;
    return skin.copy((k - 1) * frameWidth, 0, frameWidth, skin.height())
        .convertToFormat(QImage::Format_ARGB32);
}

void stretchCopy(QImage& target, Span dstX, Span dstY, const QImage& source, Span srcX, Span srcY) {
    const int dw = std::abs(dstX.count), dh = std::abs(dstY.count);
    const int sw = std::abs(srcX.count), sh = std::abs(srcY.count);
    if (dw == 0 || dh == 0 || sw == 0 || sh == 0) return;
    const QImage src = source.format() == QImage::Format_ARGB32
                           ? source
                           : source.convertToFormat(QImage::Format_ARGB32);
    if (target.format() != QImage::Format_ARGB32)
        target = target.convertToFormat(QImage::Format_ARGB32);

    // The columns that lie on both images, each with its source column, worked out once.
    std::vector<std::pair<int, int>> columns;
    columns.reserve(dw);
    for (int i = 0; i < dw; ++i) {
        const int x = destinationIndex(dstX, i);
        const int sx = destinationIndex(srcX, sourceIndex(i, dw, sw));
        if (x >= 0 && x < target.width() && sx >= 0 && sx < src.width())
            columns.emplace_back(x, sx);
    }
    if (columns.empty()) return;
    for (int j = 0; j < dh; ++j) {
        const int y = destinationIndex(dstY, j);
        const int sy = destinationIndex(srcY, sourceIndex(j, dh, sh));
        if (y < 0 || y >= target.height() || sy < 0 || sy >= src.height()) continue;
        auto* out = reinterpret_cast<QRgb*>(target.scanLine(y));
        const auto* in = reinterpret_cast<const QRgb*>(src.constScanLine(sy));
        for (const auto& [x, sx] : columns)
            out[x] = in[sx];
    }
}

QImage centreStretch(const QImage& frame, QSize size) {
    const int W = size.width(), H = size.height();
    const int w = frame.width(), h = frame.height();
    if (W <= 0 || H <= 0 || w <= 0 || h <= 0) return blankImage(size);
    const int halfW = w / 2, halfH = h / 2;

    // The strip W x h: whole frame at the right, middle column stretched, left half on top.
    QImage strip = blankImage(QSize(W, h));
    stretchCopy(strip, {W - w, w}, {0, h}, frame, {0, w}, {0, h});
    stretchCopy(strip, {0, W - halfW}, {0, h}, frame, {halfW, 1}, {0, h});
    stretchCopy(strip, {0, halfW}, {0, h}, frame, {0, halfW}, {0, h});

    // The result W x H: top half, bottom half at the bottom edge, then the middle row between.
    QImage result = blankImage(size);
    stretchCopy(result, {0, W}, {0, halfH}, strip, {0, W}, {0, halfH});
    stretchCopy(result, {0, W}, {H - halfH - 1, halfH + 1}, strip, {0, W}, {halfH, h - halfH});
    stretchCopy(result, {0, W}, {halfH, H - 2 * halfH - 1}, strip, {0, W}, {halfH, 1});
    return result;
}

QImage threeSlice(const QImage& frame, int width, qreal scale) {
    const int h = frame.height();
    QImage result = blankImage(QSize(width, h));
    if (width <= 0 || h <= 0) return result;
    const int cap = scale == 1 ? 5 : static_cast<int>(std::lround(5 * scale));
    const int middle = frame.width() - 2 * cap;
    stretchCopy(result, {0, cap}, {0, h}, frame, {0, cap}, {0, h});
    stretchCopy(result, {cap, width - 2 * cap}, {0, h}, frame, {cap, middle}, {0, h});
    stretchCopy(result, {width - cap, cap}, {0, h}, frame, {cap + middle, cap}, {0, h});
    return result;
}

}  // namespace quill
