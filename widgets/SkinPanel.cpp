/*
 * Produces rounded window regions, the main window's framed background image, and a panel widget
 * that paints a flat or vertical-gradient fill, an optional border and a single-line caption.
 * captionRoom places the caption by looking at the panel's visible child widgets and keeps the
 * text off them. When the free room is too narrow, the text is elided at its right end.
 */
#include "widgets/SkinPanel.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <utility>
#include <vector>

#include "widgets/SkinArt.h"

namespace quill {

namespace {

// Logical pixel sizes of the frame pieces; renderMainWindowFrame converts each to device pixels.
constexpr int kTitleHeight = 42;
constexpr int kBottomHeight = 18;
constexpr int kCornerWidth = 16;
constexpr int kSideWidth = 6;

}  // namespace

QRegion roundedWindowRegion(QSize size, int ellipse) {
    QPainterPath path;
    // `ellipse` is the corner diameter, so each radius is half of it: 10 gives 5-pixel corners.
    path.addRoundedRect(QRectF(0, 0, size.width(), size.height()), ellipse / 2.0, ellipse / 2.0);
    return QRegion(path.toFillPolygon().toPolygon());
}

QImage renderMainWindowFrame(QSize size, qreal ratio) {
    // Everything here is in device pixels: each band's edges are the device pixels of its
    // edges in pixels, so the bands meet the corners without a gap or an overlap.
    const auto d = [ratio](int logical) { return devicePixels(logical, ratio); };
    const int w = d(size.width()), h = d(size.height());
    QImage window(std::max(w, 0), std::max(h, 0), QImage::Format_ARGB32);
    window.fill(kMainWindowColour);
    QPainter painter(&window);
    const auto art = [ratio](const char* name) {
        QImage image = loadArt(QString::fromLatin1(name), ratio);
        // The image being painted has no device ratio, so each piece is set to ratio 1 to be drawn
        // at its own device-pixel size rather than scaled down.
        image.setDevicePixelRatio(1);
        return image;
    };
    const int corner = d(kCornerWidth), title = d(kTitleHeight), bottom = d(kBottomHeight);
    const int side = d(kSideWidth);
    painter.drawImage(0, 0, art("FRAMETOPLEFT"));
    painter.drawImage(QRect(corner, 0, w - 2 * corner, title), art("FRAMETOP"));
    painter.drawImage(w - corner, 0, art("FRAMETOPRIGHT"));
    // At ratio 1.5 a 200 x 100 frame is 300 x 150 device pixels with a 63-pixel title band and a
    // 27-pixel bottom band, leaving 60 for the sides.
    const int sides = h - title - bottom;
    painter.drawImage(QRect(0, title, side, sides), art("FRAMELEFT"));
    painter.drawImage(QRect(w - side, title, side, sides), art("FRAMERIGHT"));
    painter.drawImage(0, h - bottom, art("FRAMEBOTTOMLEFT"));
    painter.drawImage(QRect(corner, h - bottom, w - 2 * corner, bottom), art("FRAMEBOTTOM"));
    painter.drawImage(w - corner, h - bottom, art("FRAMEBOTTOMRIGHT"));
    painter.end();
    QImage result = withTransparentColour(window, kMainWindowKey);
    // Set last, after all drawing in device pixels, so that the result draws at the logical size.
    result.setDevicePixelRatio(ratio);
    return result;
}

TSkinPanel::TSkinPanel(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TSkinPanel::setCaption(const QString& caption) {
    // An unchanged caption neither repaints nor sends the accessibility event.
    if (caption == caption_) return;
    caption_ = caption;
    update();
    // A screen reader reads the new caption out (the status line's news).
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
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
    // An invalid colour means no border is drawn.
    if (border_.isValid()) {
        painter.setPen(border_);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    if (caption_.isEmpty()) return;
    painter.setFont(font());
    painter.setPen(text_);
    const QRect room = captionRoom();
    painter.drawText(room, Qt::AlignCenter | Qt::TextSingleLine,
                     QFontMetrics(font()).elidedText(caption_, Qt::ElideRight, room.width()));
}

QRect TSkinPanel::captionRoom() const {
    // The caption is centred on the panel when it clears the controls on it; otherwise it
    // takes the widest free stretch between them and, if it is still too long, gives way there
    // with "…". Never is it drawn under a control, nor cut off at both ends.
    constexpr int kPadding = 4;
    std::vector<std::pair<int, int>> taken;
    for (const QObject* child : children())
        if (const auto* control = qobject_cast<const QWidget*>(child);
            control && control->isVisibleTo(this) &&
            !control->testAttribute(Qt::WA_TransparentForMouseEvents))
            taken.emplace_back(control->x() - kPadding, control->geometry().right() + kPadding);
    const int textWidth = QFontMetrics(font()).horizontalAdvance(caption_);
    const int centredLeft = (width() - textWidth) / 2, centredRight = centredLeft + textWidth;
    const bool clear = centredLeft >= 0 && std::none_of(taken.begin(), taken.end(), [&](auto t) {
                           return t.first < centredRight && centredLeft < t.second;
                       });
    if (clear) return {centredLeft, 0, textWidth, height()};
    // Sorted by left edge, the spans are walked once; `from` is the right end of everything seen
    // so far, so overlapping spans leave no gap between them.
    std::sort(taken.begin(), taken.end());
    int from = 0, bestLeft = 0, bestWidth = 0;
    const auto consider = [&](int left, int right) {
        if (right - left > bestWidth) {
            bestLeft = left;
            bestWidth = right - left;
        }
    };
    for (const auto& [left, right] : taken) {
        consider(from, left);
        from = std::max(from, right);
    }
    consider(from, width());
    // With width 200, text 60 and one control at 100..119, the centred 70..130 hits the span
    // 96..123. The gaps are 0..96 and 123..200, so the room is 0..96 and the text is centred
    // there.
    return {bestLeft, 0, bestWidth, height()};
}

}  // namespace quill
