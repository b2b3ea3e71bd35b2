#include "widgets/XP_CheckBox.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcutEvent>

#include "widgets/FocusFrame.h"
#include "widgets/SkinArt.h"
#include "widgets/SkinGeometry.h"
#include "widgets/SkinText.h"

namespace quill {

int boxFrameFor(BoxState requested, bool checked, bool enabled) {
    int s = static_cast<int>(requested);
    if (!enabled) {
        s = checked ? 3 : 2;
    } else if (checked && s != 5) {
        s = 1;
    }
    return s + 1;
}

QRect focusFrameRect(int glyphWidth, int height, QSize textSize) {
    const int left = glyphWidth + 3;
    const int top = (height - textSize.height()) / 2 - 1;
    const int right = left + textSize.width() + 1;
    const int bottom = top + textSize.height() + 1;
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

QImage renderBox(const QImage& skin, int frame, QSize size, const BoxFace& face, qreal ratio) {
    const QSize logical = size.expandedTo(QSize(0, 0));
    QImage buffer(devicePixels(logical.width(), ratio), devicePixels(logical.height(), ratio),
                  QImage::Format_ARGB32);
    if (buffer.isNull()) return buffer;
    buffer.fill(face.color);
    buffer.setDevicePixelRatio(ratio);
    QImage glyph = extractFrame(skin, 6, frame);
    glyph.setDevicePixelRatio(skin.devicePixelRatio());
    if (face.transparentColour.isValid())
        glyph = withTransparentColour(glyph, face.transparentColour);
    // The glyph's size in pixels; a glyph drawn for the ratio has that many times the device
    // pixels.
    const QSize glyphSize = glyph.deviceIndependentSize().toSize();
    const int H = size.height();
    {
        QPainter painter(&buffer);
        painter.drawImage(0, (H - glyphSize.height()) / 2, glyph);
        painter.setFont(face.font);
        painter.setPen(face.enabled ? face.captionColor : QColor(128, 128, 128));
        painter.drawText(
            QRect(glyphSize.width() + 4, 0, size.width(), H),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic,
            face.caption);
    }
    if (face.focused && face.enabled) {
        const QFontMetrics metrics(face.font);
        const QSize text(metrics.horizontalAdvance(withoutAccelerators(face.caption)),
                         metrics.height());
        const QRect f = focusFrameRect(glyphSize.width(), H, text);
        drawDottedFrame(buffer,
                        QRect(QPoint(devicePixels(f.left(), ratio), devicePixels(f.top(), ratio)),
                              QPoint(devicePixels(f.right() + 1, ratio) - 1,
                                     devicePixels(f.bottom() + 1, ratio) - 1)),
                        qRgb(0, 0, 0));
    }
    return buffer;
}

TXP_BoxBase::TXP_BoxBase(const QString& skinName, QWidget* parent)
    : QWidget(parent), skinName_(skinName) {
    setAttribute(Qt::WA_OpaquePaintEvent);  // the buffer covers every pixel
    setFocusPolicy(Qt::StrongFocus);
    resize(121, 17);
}

void TXP_BoxBase::setChecked(bool value) {
    checked_ = value;
    refresh();
}

void TXP_BoxBase::setCaption(const QString& caption) {
    caption_ = caption;
    if (acceleratorId_ != 0) releaseShortcut(acceleratorId_);
    acceleratorId_ = 0;
    const QKeySequence mnemonic = QKeySequence::mnemonic(caption);
    if (!mnemonic.isEmpty()) acceleratorId_ = grabShortcut(mnemonic);
    refresh();
}

void TXP_BoxBase::setColor(const QColor& color) {
    color_ = color;
    refresh();
}

void TXP_BoxBase::setSkin(const QImage& skin) {
    skinOverride_ = skin;
    refresh();
}

QImage TXP_BoxBase::skin() const {
    return skinOverride_.isNull() ? loadArt(skinName_) : skinOverride_;
}

void TXP_BoxBase::refresh() {
    BoxFace face;
    face.caption = caption_;
    face.font = font();
    face.color = color_;
    face.captionColor = palette().color(QPalette::WindowText);
    face.checked = checked_;
    face.enabled = isEnabled();
    face.focused = hasFocus();
    face.transparentColour = glyphTransparentColour();
    const qreal ratio = devicePixelRatioF();
    buffer_ = renderBox(skinOverride_.isNull() ? loadArt(skinName_, ratio) : skinOverride_,
                        paintedFrame(), size(), face, ratio);
    update();
}

void TXP_BoxBase::paintAs(BoxState state) {
    state_ = state;
    refresh();
}

bool TXP_BoxBase::event(QEvent* event) {
    if (event->type() == QEvent::Shortcut &&
        static_cast<QShortcutEvent*>(event)->shortcutId() == acceleratorId_) {
        if (isEnabled()) {
            setFocus(Qt::ShortcutFocusReason);
            activate();
            paintAs(BoxState::Plain);
            emit clicked();
        }
        return true;
    }
    return QWidget::event(event);
}

void TXP_BoxBase::paintEvent(QPaintEvent*) {
    // Moved to a screen of another ratio, the look is rendered for it.
    if (!buffer_.isNull() && buffer_.devicePixelRatio() != devicePixelRatioF()) refresh();
    QPainter painter(this);
    painter.drawImage(0, 0, buffer_);
}

void TXP_BoxBase::resizeEvent(QResizeEvent*) {
    refresh();
}

void TXP_BoxBase::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) state_ = BoxState::Plain;
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::PaletteChange)
        refresh();
}

void TXP_BoxBase::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    activate();
    paintAs(BoxState::Plain);
}

void TXP_BoxBase::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
}

void TXP_BoxBase::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit clicked();
}

void TXP_BoxBase::enterEvent(QEnterEvent*) {
    paintAs(checked_ ? BoxState::HotChecked : BoxState::HotUnchecked);
}

void TXP_BoxBase::leaveEvent(QEvent*) {
    paintAs(BoxState::Plain);
}

void TXP_BoxBase::focusInEvent(QFocusEvent*) {
    refresh();
}

void TXP_BoxBase::focusOutEvent(QFocusEvent*) {
    refresh();
}

void TXP_BoxBase::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        activate();
        paintAs(BoxState::Plain);
        emit clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

TXP_CheckBox::TXP_CheckBox(QWidget* parent) : TXP_BoxBase(QStringLiteral("XPCHECKBOX"), parent) {
    refresh();
}

}  // namespace quill
