#pragma once

#include <QImage>
#include <QSize>

namespace quill {

// Frame k (counted from 1) of a skin that holds `frames` frames of equal width side by side:
// the columns (k - 1) * (W / frames) up to k * (W / frames), full height.
QImage extractFrame(const QImage& skin, int frames, int k);

// A span of pixels along one axis: `count` pixels starting at `start`. A negative count
// covers the pixels start + count .. start - 1 in mirrored order, the way the classic
// stretching blit treats a reversed rectangle; a count of 0 covers nothing.
struct Span {
    int start = 0;
    int count = 0;
};

// Copies the source rectangle onto the destination rectangle of `target`, stretching or
// shrinking by nearest neighbour: destination pixel i of n takes source pixel i * m / n.
// Pixels outside either image are skipped; pixels are copied, not blended.
void stretchCopy(QImage& target, Span dstX, Span dstY, const QImage& source, Span srcX, Span srcY);

// Fills a W x H image from a w x h frame: the frame's left half and top half keep their size,
// its middle column and middle row are stretched, and its right and bottom halves sit at the
// far edges. Computed the same way when the target is smaller than the frame, so the parts
// then overlap.
QImage centreStretch(const QImage& frame, QSize size);

// Fills a `width` x frame-height image from a 16-pixel-wide frame in three slices: columns 0-4
// at the left, columns 5-10 stretched over the middle, columns 11-15 at the right. A frame drawn
// at another `scale` (round(16 x scale) device pixels wide) keeps caps of round(5 x scale).
QImage threeSlice(const QImage& frame, int width, qreal scale = 1);

}  // namespace quill
