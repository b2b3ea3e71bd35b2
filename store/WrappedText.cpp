#include "store/WrappedText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace quill {

namespace {

// Calls `line(layout, lineIndex, top)` for every laid-out line and `blank(top)` for every empty
// one, in order, with the top of the line; returns the total height.
template <typename OnLine, typename OnBlank>
int layOut(const QString& text, const QFont& font, int width, OnLine line, OnBlank blank) {
    const int lineHeight = QFontMetrics(font).height();
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    int top = 0;
    qsizetype start = 0;
    for (;;) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        const QString paragraph = text.mid(start, end - start);
        if (paragraph.isEmpty()) {
            if (!blank(top)) return top;
            top += lineHeight;
        } else {
            QTextLayout layout(paragraph, font);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
                l.setLineWidth(std::max(width, 1));
                l.setPosition(QPointF(0, top));
                top += lineHeight;
            }
            layout.endLayout();
            for (int i = 0; i < layout.lineCount(); ++i)
                if (!line(layout, i, int(layout.lineAt(i).position().y()))) return top;
        }
        if (end >= text.size()) break;
        start =
            end + ((text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ? 2 : 1);
    }
    return top;
}

}  // namespace

QSize measureWrappedText(const QString& text, const QFont& font, int width) {
    double widest = 0;
    const int height = layOut(
        text, font, width,
        [&](const QTextLayout& layout, int i, int) {
            widest = std::max(widest, layout.lineAt(i).naturalTextWidth());
            return true;
        },
        [](int) { return true; });
    return {std::min(int(std::ceil(widest)), width), height};
}

void drawWrappedText(QPainter& painter, const QRect& rect, const QString& text, const QFont& font,
                     bool alignRight) {
    const int lineHeight = QFontMetrics(font).height();
    const auto fits = [&](int top) { return top + lineHeight <= rect.height(); };
    layOut(
        text, font, rect.width(),
        [&](const QTextLayout& layout, int i, int top) {
            if (!fits(top)) return false;
            const QTextLine l = layout.lineAt(i);
            const double x = alignRight ? rect.width() - l.naturalTextWidth() : 0;
            l.draw(&painter, QPointF(rect.left() + x, rect.top()));
            return true;
        },
        fits);
}

}  // namespace quill
