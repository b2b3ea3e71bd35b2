#include "store/QuillSMSindexpanel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRectF>
#include <QScrollArea>
#include <algorithm>
#include <cstdlib>
#include <exception>

#include "store/InView.h"
#include "store/WrappedText.h"
#include "widgets/FocusFrame.h"
#include "widgets/FocusStep.h"
#include "widgets/SkinArt.h"
#include "widgets/SkinFonts.h"
#include "widgets/SkinGeometry.h"

namespace quill {

namespace {

const QColor kEntryColour{247, 247, 247};
constexpr int kPreviewPixels = 11;  // 8 points
constexpr int kDatePixels = 13;     // 10 points

}  // namespace

QImage renderIndexPanel(const IndexTexts& texts, bool pressed, int width, int nameFontPixels,
                        qreal ratio) {
    // The art is placed in device pixels, each edge at the device pixel of its place.
    const auto px = [ratio](int logical) { return devicePixels(logical, ratio); };
    QImage buffer(px(std::max(width, 1)), px(kIndexPanelHeight), QImage::Format_RGB32);
    buffer.fill(kEntryColour);
    const QImage back = loadArt(
        pressed ? QStringLiteral("INDEXBACKCLICK") : QStringLiteral("INDEXBACKNORMAL"), ratio);
    // The places are those of an entry of the standard size; a wider entry (a wider window)
    // stretches its background, keeps the arrow at its right end and gives the preview and the
    // date the extra room.
    const int extra = std::max(width - kIndexPanelWidth, 0);
    stretchCopy(buffer, {0, px(kIndexPanelWidth + extra)}, {0, px(kIndexPanelHeight)}, back, {0, 1},
                {0, px(kIndexPanelHeight)});
    const QImage arrow = loadArt(
        pressed ? QStringLiteral("INDEXARROWCLICK") : QStringLiteral("INDEXARROWNORMAL"), ratio);
    const int arrowLeft = kIndexPanelWidth + extra - 17;
    stretchCopy(buffer, {px(arrowLeft), px(arrowLeft + 7) - px(arrowLeft)},
                {px(24), px(36) - px(24)}, arrow, {0, arrow.width()}, {0, arrow.height()});
    buffer.setDevicePixelRatio(ratio);

    QPainter painter(&buffer);
    const QString face = QStringLiteral("MS Sans Serif");
    painter.setPen(pressed ? QColor(Qt::white) : QColor(Qt::black));
    drawWrappedText(painter, QRect(5, 5, 195, 15), texts.name,
                    skinFont(face, nameFontPixels, true));
    painter.setPen(pressed ? QColor(Qt::white) : QColor(139, 139, 139));
    drawWrappedText(painter, QRect(5, 20, 415 + extra, 40), texts.preview,
                    skinFont(face, kPreviewPixels, true));
    painter.setPen(pressed ? QColor(Qt::white) : QColor(120, 163, 229));
    drawWrappedText(painter, QRect(100, 5, 320 + extra, 15), texts.date,
                    skinFont(face, kDatePixels, true), true);
    return buffer;
}

TQuillSMSIndexPanel::TQuillSMSIndexPanel(QWidget* owner) : QWidget(owner) {
    setGeometry(0, 0, kIndexPanelWidth, kIndexPanelHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::TabFocus);
}

void TQuillSMSIndexPanel::SetIndexTexts(const QString& name, const QByteArray& key,
                                        const QString& preview, const QString& date) {
    texts_ = {name, key, preview, date};
    update();
}

void TQuillSMSIndexPanel::SetPressed(bool pressed) {
    if (pressed == pressed_) return;
    pressed_ = pressed;
    repaintPending_ = true;
    repaint();
}

QString TQuillSMSIndexPanel::spokenName() const {
    return QStringLiteral("%1, %2 %3, %4")
        .arg(texts_.name)
        .arg(messageCount_)
        .arg(messageCount_ == 1 ? QStringLiteral("message") : QStringLiteral("messages"))
        .arg(texts_.date);
}

bool TQuillSMSIndexPanel::event(QEvent* event) {
    if (isIdleRepaintRequest(*this, *event)) return true;
    return QWidget::event(event);
}

void TQuillSMSIndexPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    try {
        // Painted on a screen of another ratio, the entry is drawn anew for its device pixels.
        const qreal ratio = devicePixelRatioF();
        if (repaintPending_ || buffer_.isNull() || buffer_.devicePixelRatio() != ratio) {
            buffer_ = renderIndexPanel(texts_, pressed_, width(), nameFontPixels_, ratio);
            nameFontPixels_ = kDatePixels;
            repaintPending_ = false;
        }
        // The background shows only where the rendering does not reach (a wider entry before
        // it is rendered again).
        if (!QRectF(QPointF(0, 0), buffer_.deviceIndependentSize()).contains(QRectF(rect())))
            painter.fillRect(rect(), kEntryColour);
        if (hasFocus()) {
            QImage shown = buffer_;
            invertDottedFrame(shown, focusFrameFor(shown.size()));
            painter.drawImage(0, 0, shown);
        } else {
            painter.drawImage(0, 0, buffer_);
        }
    } catch (const std::exception&) {
        // A failed rendering leaves the plain background; the list goes on.
        painter.fillRect(rect(), kEntryColour);
    }
}

void TQuillSMSIndexPanel::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    pressedOnMe_ = true;
    SetPressed(true);
}

void TQuillSMSIndexPanel::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const bool click = pressedOnMe_ && rect().contains(event->position().toPoint());
    pressedOnMe_ = false;
    // The click may clear the list and free this entry.
    QPointer<TQuillSMSIndexPanel> self(this);
    if (click) this->click();
    if (self) SetPressed(false);
}

void TQuillSMSIndexPanel::click() {
    QPointer<TQuillSMSIndexPanel> self(this);
    clicking_ = true;
    emit OnClick(this);
    if (self) clicking_ = false;
}

void TQuillSMSIndexPanel::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        click();
        return;
    }
    // The nearest shown entry above or below takes the focus, scrolled into view.
    if (plain && (key == Qt::Key_Up || key == Qt::Key_Down) &&
        FocusNearestEntry(this, key == Qt::Key_Up))
        return;
    QWidget::keyPressEvent(event);
}

void TQuillSMSIndexPanel::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void TQuillSMSIndexPanel::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void TQuillSMSIndexPanel::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    if (pressed_) SetPressed(false);
}

}  // namespace quill
