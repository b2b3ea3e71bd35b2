/*
 * Draws the stretchable "BUTTON2" button: the pressed or normal frame is cut into three slices to
 * fit the buffer's width, and the caption is painted over it. SetButtonText sizes the button to
 * its caption and pins it near its parent's right edge.
 */
#include "widgets/Button2.h"

#include <QFontMetrics>
#include <QPainter>

#include "widgets/SkinArt.h"
#include "widgets/SkinFonts.h"
#include "widgets/SkinGeometry.h"

namespace quill {

QImage renderButton2(const QImage& skin, bool pressed, QSize size, const QString& caption,
                     qreal ratio) {
    const QSize logical = size.expandedTo(QSize(0, 0));
    QImage buffer(devicePixels(logical.width(), ratio), devicePixels(logical.height(), ratio),
                  QImage::Format_ARGB32);
    buffer.fill(Qt::transparent);
    if (buffer.isNull()) return buffer;
    // The frame is fitted to the buffer's full device-pixel width, so the button's width can be
    // anything and is not fixed by the skin.
    const QImage slices = threeSlice(extractFrame(skin, 2, pressed ? 2 : 1), buffer.width(), ratio);
    stretchCopy(buffer, {0, slices.width()}, {0, slices.height()}, slices, {0, slices.width()},
                {0, slices.height()});
    buffer.setDevicePixelRatio(ratio);
    QPainter painter(&buffer);
    painter.setFont(defaultControlFont(true));
    painter.setPen(Qt::white);
    // There is no TextShowMnemonic here, so an & in the caption is drawn as it is.
    painter.drawText(QRect(QPoint(0, 0), logical), Qt::AlignCenter | Qt::TextSingleLine, caption);
    return buffer;
}

TButton2::TButton2(QWidget* parent) : TTwoFrameButton(QStringLiteral("BUTTON2"), parent) {
    resize(75, 24);
    refresh();
}

void TButton2::SetButtonText(const QString& text) {
    text_ = text;
    // For a caption 50 pixels wide in the bold control font, the button becomes 60 wide; in a
    // parent 400 wide, it is then moved to x = 330.
    const int width = QFontMetrics(defaultControlFont(true)).horizontalAdvance(text) + 10;
    resize(width, height());
    if (parentWidget()) move(parentWidget()->width() - width - 10, y());
    refresh();
}

QImage TButton2::render() const {
    const qreal ratio = paintRatio();
    return renderButton2(skinAt(ratio), isPressed(), size(), text_, ratio);
}

}  // namespace quill
