/*
 * Draws a horizontal progress gauge into an image and shows it through a widget that keeps that
 * image as its back buffer. The setters re-clamp the progress to the range and call refresh(),
 * which renders the whole image again through renderGauge and schedules a repaint. paintEvent only
 * copies the buffer, rendering it first when the widget's screen ratio differs from the buffer's.
 */
#include "widgets/Gauge.h"

#include <QPainter>
#include <algorithm>

#include "widgets/SkinArt.h"

namespace quill {

namespace {

const QColor kTrough{236, 236, 236};
const QColor kShadow{141, 141, 141};
const QColor kLight{255, 255, 255};

// Picks the fill colour by thirds of the range: below one third, below two thirds, and from two
// thirds up to full.
QColor fillFor(double fraction) {
    if (fraction < 1.0 / 3) return {214, 72, 60};
    if (fraction < 2.0 / 3) return {232, 168, 48};
    return {76, 168, 72};
}

}  // namespace

QImage renderGauge(QSize size, int minValue, int maxValue, int progress, qreal ratio) {
    const QSize logical = size.expandedTo({1, 1});
    QImage image(devicePixels(logical.width(), ratio), devicePixels(logical.height(), ratio),
                 QImage::Format_RGB32);
    image.fill(kTrough);
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    const int w = logical.width();
    const int h = logical.height();
    const int span = maxValue - minValue;
    if (span > 0 && w > 2 && h > 2) {
        const double fraction = double(std::clamp(progress, minValue, maxValue) - minValue) / span;
        // Rounded share of the inner width inside the one-pixel frame: with range 0..100, progress
        // 50 and width 102, int(0.5 * 100 + 0.5) = 50 pixels are filled.
        const int filled = int(fraction * (w - 2) + 0.5);
        if (filled > 0) painter.fillRect(1, 1, filled, h - 2, fillFor(fraction));
    }
    painter.setPen(kShadow);
    painter.drawLine(0, 0, w - 1, 0);
    painter.drawLine(0, 0, 0, h - 1);
    painter.setPen(kLight);
    painter.drawLine(1, h - 1, w - 1, h - 1);
    painter.drawLine(w - 1, 1, w - 1, h - 1);
    return image;
}

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGauge::setRange(int minValue, int maxValue) {
    min_ = minValue;
    max_ = std::max(minValue, maxValue);
    progress_ = std::clamp(progress_, min_, max_);
    refresh();
}

void TGauge::setProgress(int value) {
    const int clamped = std::clamp(value, min_, max_);
    // A null buffer means nothing has been rendered yet, so an unchanged value still renders the
    // first time.
    if (clamped == progress_ && !buffer_.isNull()) return;
    progress_ = clamped;
    refresh();
}

void TGauge::refresh() {
    buffer_ = renderGauge(size(), min_, max_, progress_, devicePixelRatioF());
    update();
}

void TGauge::paintEvent(QPaintEvent*) {
    // Moved to a screen of another ratio, it is drawn for that screen's device pixels.
    if (buffer_.devicePixelRatio() != devicePixelRatioF())
        buffer_ = renderGauge(size(), min_, max_, progress_, devicePixelRatioF());
    QPainter(this).drawImage(0, 0, buffer_);
}

void TGauge::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

}  // namespace quill
