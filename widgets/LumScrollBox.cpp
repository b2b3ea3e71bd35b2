/*
 * A frameless scroll area whose one-pixel viewport margins leave room for a border painted on the
 * area itself, around the viewport.
 */
#include "widgets/LumScrollBox.h"

#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

namespace quill {

TLumScrollBox::TLumScrollBox(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(1, 1, 1, 1);
    setColor(color_);
    // Forwards each value of the vertical scroll bar as OnVScroll.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TLumScrollBox::OnVScroll);
}

void TLumScrollBox::setBorderColor(const QColor& color) {
    borderColor_ = color;
    update();
}

void TLumScrollBox::setColor(const QColor& color) {
    color_ = color;
    QPalette colours = viewport()->palette();
    colours.setColor(QPalette::Window, color);
    viewport()->setPalette(colours);
    viewport()->setAutoFillBackground(true);
    viewport()->update();
}

void TLumScrollBox::setBorderVisible(bool visible) {
    borderVisible_ = visible;
    const int margin = visible ? 1 : 0;
    setViewportMargins(margin, margin, margin, margin);
    update();
}

bool TLumScrollBox::event(QEvent* event) {
    const bool handled = QScrollArea::event(event);
    // Drawn after the base class has handled the paint, so the border lies over the margin pixels
    // outside the viewport.
    if (event->type() == QEvent::Paint && borderVisible_) {
        QPainter painter(this);
        painter.setPen(borderColor_);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    return handled;
}

void TLumScrollBox::wheelEvent(QWheelEvent* event) {
    // Listeners receive the wheel event before the area scrolls by it.
    emit OnMouseWheel(event);
    QScrollArea::wheelEvent(event);
}

}  // namespace quill
