/*
 * Draws the "BUTTON1" button and gives the two-frame buttons their pressed state. renderButton1
 * builds an image sized in device pixels, copies the pressed or normal frame of the skin into it
 * and paints the caption over it. TTwoFrameButton keeps pressed_ in step with the left mouse
 * button and with Enter, Return or Space, and calls refresh() whenever that changes.
 * TButton1::render reads pressed_ through isPressed(), takes the skin for the current paint ratio
 * and passes both to renderButton1.
 */
#include "widgets/Button1.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <utility>

#include "widgets/SkinArt.h"
#include "widgets/SkinFonts.h"
#include "widgets/SkinGeometry.h"

namespace quill {

QImage renderButton1(const QImage& skin, bool pressed, QSize size, const QString& caption,
                     qreal ratio) {
    // A negative width or height is clamped to zero, so QSize(-5, 24) becomes 0 x 24 before the
    // buffer is sized.
    const QSize logical = size.expandedTo(QSize(0, 0));
    QImage buffer(devicePixels(logical.width(), ratio), devicePixels(logical.height(), ratio),
                  QImage::Format_ARGB32);
    buffer.fill(Qt::transparent);
    if (buffer.isNull()) return buffer;
    const QImage frame = extractFrame(skin, 2, pressed ? 2 : 1);
    // The source and target ranges are the same, so the frame is copied at its own size into the
    // top-left corner and is not stretched to the button.
    stretchCopy(buffer, {0, frame.width()}, {0, frame.height()}, frame, {0, frame.width()},
                {0, frame.height()});
    // The ratio is set only after the pixel copy, so the copy works in raw device pixels while the
    // painter below works in logical units.
    buffer.setDevicePixelRatio(ratio);
    QPainter painter(&buffer);
    painter.setFont(defaultControlFont(true));
    painter.setPen(Qt::white);
    // TextShowMnemonic underlines the letter marked with & instead of printing the &.
    painter.drawText(QRect(QPoint(0, 0), logical),
                     Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, caption);
    return buffer;
}

TTwoFrameButton::TTwoFrameButton(const QString& skinName, QWidget* parent)
    : TSkinButtonBase(parent), skinName_(skinName), skin_(loadArt(skinName)) {
    setFont(defaultControlFont(true));
}

void TTwoFrameButton::setSkin(const QImage& skin) {
    skin_ = skin;
    skinSet_ = true;
    refresh();
}

QImage TTwoFrameButton::skinAt(qreal ratio) const {
    // A skin given through setSkin is used at every ratio; otherwise the art is loaded again at
    // the ratio asked for.
    return skinSet_ ? skin_ : loadArt(skinName_, ratio);
}

void TTwoFrameButton::setPressedLook(bool pressed) {
    pressed_ = pressed;
    refresh();
}

void TTwoFrameButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    pressedInside_ = true;
    setPressedLook(true);
}

// The second press of a double click comes here instead of to mousePressEvent, so without this it
// would neither press nor click the button.
void TTwoFrameButton::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressedInside_ = true;
    setPressedLook(true);
}

void TTwoFrameButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Leaving the button clears only the look, not pressedInside_, so a press that is dragged out
    // and released back inside still clicks.
    const bool clicks = pressedInside_ && rect().contains(event->position().toPoint());
    pressedInside_ = false;
    if (clicks) click();
    setPressedLook(false);
}

void TTwoFrameButton::leaveEvent(QEvent*) {
    setPressedLook(false);
}

void TTwoFrameButton::focusOutEvent(QFocusEvent* event) {
    TSkinButtonBase::focusOutEvent(event);
    // Forgets a key press made here, so its later release cannot click the button after the focus
    // has moved away.
    keyPressedHere_ = false;
}

void TTwoFrameButton::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        // Repeats of a held key are skipped, so holding Space leads to one click on release and
        // not many.
        if (!event->isAutoRepeat()) {
            keyPressedHere_ = true;
            setPressedLook(true);
        }
        return;
    }
    TSkinButtonBase::keyPressEvent(event);
}

void TTwoFrameButton::keyReleaseEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        if (event->isAutoRepeat()) return;
        setPressedLook(false);
        // Clears the flag and clicks only if the key went down on this button.
        if (std::exchange(keyPressedHere_, false)) click();
        return;
    }
    TSkinButtonBase::keyReleaseEvent(event);
}

TButton1::TButton1(QWidget* parent) : TTwoFrameButton(QStringLiteral("BUTTON1"), parent) {
    resize(76, 24);
    refresh();
}

void TButton1::setCaption(const QString& caption) {
    caption_ = caption;
    setAcceleratorText(caption);
    refresh();
}

QImage TButton1::render() const {
    const qreal ratio = paintRatio();
    return renderButton1(skinAt(ratio), isPressed(), size(), caption_, ratio);
}

void TButton1::acceleratorPressed() {
    setFocus(Qt::ShortcutFocusReason);
    click();
}

}  // namespace quill
