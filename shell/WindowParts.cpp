#include "shell/WindowParts.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "widgets/SkinArt.h"

namespace quill {

namespace {

constexpr int kTitleHeight = 42;
constexpr int kBottomHeight = 18;
constexpr int kCornerWidth = 16;
constexpr int kSideWidth = 6;

}  // namespace

QRegion roundedWindowRegion(QSize size, int ellipse) {
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, size.width(), size.height()), ellipse / 2.0, ellipse / 2.0);
    return QRegion(path.toFillPolygon().toPolygon());
}

QImage renderMainWindowFrame(QSize size) {
    QImage window(size, QImage::Format_ARGB32);
    window.fill(kMainWindowColour);
    const int w = size.width(), h = size.height();
    QPainter painter(&window);
    painter.drawImage(0, 0, loadArt("FRAMETOPLEFT"));
    painter.drawImage(QRect(kCornerWidth, 0, w - 2 * kCornerWidth, kTitleHeight),
                      loadArt("FRAMETOP"));
    painter.drawImage(w - kCornerWidth, 0, loadArt("FRAMETOPRIGHT"));
    const int sides = h - kTitleHeight - kBottomHeight;
    painter.drawImage(QRect(0, kTitleHeight, kSideWidth, sides), loadArt("FRAMELEFT"));
    painter.drawImage(QRect(w - kSideWidth, kTitleHeight, kSideWidth, sides),
                      loadArt("FRAMERIGHT"));
    painter.drawImage(0, h - kBottomHeight, loadArt("FRAMEBOTTOMLEFT"));
    painter.drawImage(QRect(kCornerWidth, h - kBottomHeight, w - 2 * kCornerWidth, kBottomHeight),
                      loadArt("FRAMEBOTTOM"));
    painter.drawImage(w - kCornerWidth, h - kBottomHeight, loadArt("FRAMEBOTTOMRIGHT"));
    painter.end();
    return withTransparentColour(window, kMainWindowKey);
}

TSkinPanel::TSkinPanel(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TSkinPanel::setCaption(const QString& caption) {
    caption_ = caption;
    update();
}

void TSkinPanel::setColours(const QColor& top, const QColor& bottom, const QColor& border) {
    top_ = top;
    bottom_ = bottom;
    border_ = border;
    update();
}

void TSkinPanel::setTextColour(const QColor& colour) {
    text_ = colour;
    update();
}

void TSkinPanel::setUnderline(bool underline) {
    QFont f = font();
    f.setUnderline(underline);
    setFont(f);
}

void TSkinPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (top_ == bottom_) {
        painter.fillRect(rect(), top_);
    } else {
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, top_);
        gradient.setColorAt(1, bottom_);
        painter.fillRect(rect(), gradient);
    }
    if (border_.isValid()) {
        painter.setPen(border_);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    painter.setFont(font());
    painter.setPen(text_);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, caption_);
}

}  // namespace quill
