#pragma once

#include <QFont>
#include <QString>

namespace quill {

// Maps the face names the windows are laid out with ("MS Sans Serif", "Arial", "Tahoma",
// "@Gulim") to the metric-compatible Liberation Sans. Safe to call any number of times.
void installFontSubstitutions();

// A font of the given face with a character height in pixels (the em size), so text measures
// the same whatever the screen's resolution.
QFont skinFont(const QString& family, int pixelSize, bool bold = false);

// The platform's default control font: MS Sans Serif, 8 points (11 pixels at 96 dpi).
QFont defaultControlFont(bool bold = false);

}  // namespace quill
