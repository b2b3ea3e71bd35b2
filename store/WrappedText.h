#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

class QPainter;

namespace quill {

// Text laid out the way a multi-line edit control wraps it: lines end at CR LF, LF or CR, break
// at word boundaries within the width, and a word wider than the width is broken between
// characters. Every line is one font height high.

// The size the text takes: the width of its widest line (at most `width`) and the height of all
// its lines.
[[nodiscard]] QSize measureWrappedText(const QString& text, const QFont& font, int width);

// Draws the text into `rect` with the pen of `painter`, each line aligned left or right within
// the rectangle. A line that does not fit whole into the rectangle is not drawn, nor any after
// it.
void drawWrappedText(QPainter& painter, const QRect& rect, const QString& text, const QFont& font,
                     bool alignRight = false);

}  // namespace quill
