#pragma once

#include <QColor>
#include <QImage>
#include <vector>

namespace quill::test {

// A skin in which every pixel tells where it came from: red = column, green = row.
inline QImage coordinateSkin(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x, y, 99));
    return image;
}

// A skin of frames of the given size, each filled with its own colour.
inline QImage solidFrames(QSize frame, const std::vector<QColor>& colours) {
    QImage image(frame.width() * static_cast<int>(colours.size()), frame.height(),
                 QImage::Format_ARGB32);
    for (size_t k = 0; k < colours.size(); ++k)
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                image.setPixelColor(static_cast<int>(k) * frame.width() + x, y, colours[k]);
    return image;
}

// Distinct colours for frames 1-6, none of them grey, black or white.
inline const std::vector<QColor> kFrameColours = {{200, 40, 40},  {40, 200, 40},  {40, 40, 200},
                                                  {200, 200, 40}, {40, 200, 200}, {200, 40, 200}};

inline bool containsColour(const QImage& image, const QColor& colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour) return true;
    return false;
}

}  // namespace quill::test
