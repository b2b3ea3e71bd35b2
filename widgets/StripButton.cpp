#include "widgets/StripButton.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <utility>

#include "widgets/SkinArt.h"
#include "widgets/SkinGeometry.h"
#include "widgets/SkinText.h"

namespace quill {

int stripFrameFor(StripState requested, bool enabled, bool focused) {
    int s = static_cast<int>(requested);
    if (!enabled) s = 2;
    if (s != 1 && s != 3 && focused) s = 4;
    return s + 1;
}

QImage silhouette(const QImage& picture, const QColor& face) {
    QImage result = picture.convertToFormat(QImage::Format_ARGB32);
    if (result.isNull()) return result;
    const QRgb background = result.pixel(0, result.height() - 1);
    const QRgb faceRgb = face.rgb();
    for (int y = 0; y < result.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x)
            if (line[x] != background) line[x] = faceRgb;
    }
    return result;
}

QImage renderStripButton(const QImage& skin, int frames, int frame, QSize size,
                         const StripFace& face, qreal ratio) {
    QImage buffer =
        centreStretch(extractFrame(skin, frames, frame),
                      QSize(devicePixels(size.width(), ratio), devicePixels(size.height(), ratio)));
    if (buffer.isNull()) return buffer;
    buffer.setDevicePixelRatio(ratio);
    const int W = size.width(), H = size.height();
    QPainter painter(&buffer);
    painter.setFont(face.font);
    painter.setPen(face.enabled ? face.captionColor : QColor(128, 128, 128));
    const int textFlags = Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;

    const QImage& picture = face.picture;
    if (picture.width() < 1 || picture.height() < 1) {
        painter.drawText(QRect(0, 0, W, H), textFlags, face.caption);
        return buffer;
    }

    QImage shown = face.enabled ? picture : silhouette(picture, face.buttonFace);
    if (face.picTrans) shown = withTransparentColour(shown, face.picTransColor);
    const QFontMetrics metrics(face.font);
    const QString visible = withoutAccelerators(face.caption);
    // A picture drawn for the ratio takes its size in pixels, not in device pixels.
    const QSize pictureSize = picture.deviceIndependentSize().toSize();
    const int pw = pictureSize.width(), ph = pictureSize.height();
    if (face.picPos == pTop) {
        const int ch = visible.isEmpty() ? 0 : metrics.height();
        const int y = (H - ch - ph - face.picOffSet) / 2;
        painter.drawImage((W - pw) / 2, y, shown);
        painter.drawText(QRect(0, y + ph + face.picOffSet, W, ch), textFlags, face.caption);
    } else {
        const int cw = metrics.horizontalAdvance(visible);
        const int x = (W - pw - cw - face.picOffSet) / 2;
        painter.drawImage(x, (H - ph) / 2, shown);
        painter.drawText(QRect(x + pw + face.picOffSet, 0, cw, H), textFlags, face.caption);
    }
    return buffer;
}

TStripButton::TStripButton(const QString& skinName, bool focusOnPress, bool drawsPicture,
                           QWidget* parent)
    : TSkinButtonBase(parent),
      skinName_(skinName),
      focusOnPress_(focusOnPress),
      drawsPicture_(drawsPicture) {
    setFocusPolicy(focusOnPress ? Qt::StrongFocus : Qt::TabFocus);
    resize(75, 24);
    refresh();
}

void TStripButton::setCaption(const QString& caption) {
    caption_ = caption;
    setAcceleratorText(caption);
    refresh();
}

void TStripButton::setPicture(const QImage& picture) {
    picture_ = picture;
    pictureArt_.clear();
    refresh();
}

void TStripButton::setPictureArt(const QString& name) {
    picture_ = loadArt(name);
    pictureArt_ = name;
    refresh();
}

void TStripButton::setPicPos(TPicPos value) {
    picPos_ = value;
    refresh();
}

void TStripButton::setPicTrans(bool value) {
    picTrans_ = value;
    refresh();
}

void TStripButton::setPicTransColor(const QColor& value) {
    picTransColor_ = value;
    refresh();
}

void TStripButton::setPicOffSet(int value) {
    picOffSet_ = value;
    refresh();
}

void TStripButton::setSkin(const QImage& skin) {
    skinOverride_ = skin;
    refresh();
}

QImage TStripButton::skin() const {
    return skinOverride_.isNull() ? loadArt(skinName_) : skinOverride_;
}

QImage TStripButton::skinAt(qreal ratio) const {
    return skinOverride_.isNull() ? loadArt(skinName_, ratio) : skinOverride_;
}

QImage TStripButton::render() const {
    StripFace face;
    face.caption = caption_;
    face.font = font();
    face.captionColor = palette().color(QPalette::ButtonText);
    face.enabled = isEnabled();
    const qreal ratio = paintRatio();
    if (drawsPicture_)
        face.picture = pictureArt_.isEmpty() ? picture_ : loadArt(pictureArt_, ratio);
    face.picPos = picPos_;
    face.picOffSet = picOffSet_;
    face.picTrans = picTrans_;
    face.picTransColor = picTransColor_;
    face.buttonFace = palette().color(QPalette::Button);
    return renderStripButton(skinAt(ratio), 5, paintedFrame(), size(), face, ratio);
}

void TStripButton::paintAs(StripState state) {
    state_ = state;
    refresh();
}

void TStripButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        TSkinButtonBase::mousePressEvent(event);
        return;
    }
    if (focusOnPress_) setFocus(Qt::MouseFocusReason);
    pressedInside_ = true;
    paintAs(StripState::Pressed);
}

void TStripButton::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        pressedInside_ = true;
        paintAs(StripState::Pressed);
    }
}

void TStripButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const bool wasPressed = pressedInside_;
    pressedInside_ = false;
    const bool inside = rect().contains(event->position().toPoint());
    paintAs(StripState::Normal);
    if (inside && wasPressed) click();
}

void TStripButton::enterEvent(QEnterEvent*) {
    paintAs(StripState::Hot);
}

void TStripButton::leaveEvent(QEvent*) {
    paintAs(StripState::Normal);
}

void TStripButton::focusInEvent(QFocusEvent*) {
    focused_ = true;
    paintAs(StripState::Normal);
}

void TStripButton::focusOutEvent(QFocusEvent*) {
    focused_ = false;
    keyPressedHere_ = false;
    paintAs(StripState::Normal);
}

void TStripButton::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        if (!event->isAutoRepeat()) {
            keyPressedHere_ = true;
            paintAs(StripState::Pressed);
        }
        return;
    }
    TSkinButtonBase::keyPressEvent(event);
}

void TStripButton::keyReleaseEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        if (event->isAutoRepeat()) return;
        paintAs(StripState::Normal);
        if (std::exchange(keyPressedHere_, false)) click();
        return;
    }
    TSkinButtonBase::keyReleaseEvent(event);
}

void TStripButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        pressedInside_ = false;
        state_ = StripState::Normal;
    }
    TSkinButtonBase::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) refresh();
}

}  // namespace quill
