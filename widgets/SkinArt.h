#pragma once

#include <QColor>
#include <QImage>
#include <QString>

namespace quill {

// The pictures the program carries as resources, by name ("QVTBUTTON", "PANELIN", ...), as
// 32-bit ARGB images. Each is loaded once and shared; a missing name gives a null image.
QImage loadArt(const QString& name);

// The same picture drawn for a screen of `ratio` device pixels per pixel (its devicePixelRatio
// set to `ratio`): at 1 the picture above, at any other ratio drawn anew at that scale, so it is
// as sharp as the screen. Each ratio is drawn once and shared.
QImage loadArt(const QString& name, qreal ratio);

// Whole device pixels of `logical` pixels at `ratio`. Every edge of a skinned control's parts is
// placed through this, so that neighbouring parts meet on the same device pixel at any ratio.
[[nodiscard]] inline int devicePixels(int logical, qreal ratio) {
    return ratio == 1 ? logical : qRound(logical * ratio);
}

// Colours the skins are keyed with: pixels of these colours are not drawn.
inline const QColor kRadioTransparent{255, 0, 255};
inline const QColor kGlyphTransparent{255, 0, 0};

// A copy of `image` in which every pixel of colour `key` is fully transparent.
QImage withTransparentColour(const QImage& image, const QColor& key);

}  // namespace quill
