#pragma once

#include <QColor>
#include <QImage>
#include <QString>

namespace quill {

// The pictures the program carries as resources, by name ("QVTBUTTON", "PANELIN", ...), as
// 32-bit ARGB images. Each is loaded once and shared; a missing name gives a null image.
QImage loadArt(const QString& name);

// Colours the skins are keyed with: pixels of these colours are not drawn.
inline const QColor kRadioTransparent{255, 0, 255};
inline const QColor kGlyphTransparent{255, 0, 0};

// A copy of `image` in which every pixel of colour `key` is fully transparent.
QImage withTransparentColour(const QImage& image, const QColor& key);

}  // namespace quill
