#include "export/TreeViewByPanel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <cstdlib>

#include "widgets/FocusFrame.h"
#include "widgets/FocusStep.h"
#include "widgets/SkinArt.h"
#include "widgets/SkinFonts.h"

namespace quill {

QImage renderTreeViewRow(const TreeRowFace& face, QSize size, qreal ratio) {
    QImage buffer(devicePixels(size.width(), ratio), devicePixels(size.height(), ratio),
                  QImage::Format_ARGB32_Premultiplied);
    buffer.fill(kTreeRowColour);
    buffer.setDevicePixelRatio(ratio);
    QPainter painter(&buffer);
    QColor text = Qt::black;
    QRect textArea(25, 0, size.width() - 25, size.height());
    QPoint iconPlace(8, 1);
    if (face.isHeader) {
        text = QColor(139, 139, 139);
        textArea = QRect(6, 0, size.width() - 6, size.height());
        iconPlace = QPoint(2, 3);
    } else if (face.showing) {
        painter.drawImage(QRect(QPoint(0, 0), size),
                          loadArt(QStringLiteral("PANELTVSHOWING"), ratio));
        text = Qt::white;
    }
    if (!face.icon.isNull())
        painter.drawImage(iconPlace, withTransparentColour(face.icon, Qt::white));
    if (face.stateImages.size() > 2) {
        const QImage& image = face.stateImages[face.showing ? (face.buttonPressed ? 2 : 1) : 0];
        const int imageWidth = qRound(image.deviceIndependentSize().width());
        const QRect target(QPoint(size.width() - imageWidth - 2, 3),
                           QPoint(size.width() - 2 - 1, size.height() - 3 - 1));
        painter.drawImage(target, image);
    }
    painter.setFont(face.font);
    painter.setPen(text);
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     face.displayText);
    return buffer;
}

TTreeViewPanel::TTreeViewPanel(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(0, 0, kRowWidth, kRowHeight);
    setFont(skinFont(QStringLiteral("MS Sans Serif"), 10, true));
}

void TTreeViewPanel::setDisplayText(const QString& text) {
    displayText_ = text;
    repaintBuffer();
}

void TTreeViewPanel::setShowing(bool showing) {
    showing_ = showing;
    repaintBuffer();
}

namespace {

// The squares of a strip, side by side; drawn for a ratio, they keep it.
std::vector<QImage> squaresOf(const QImage& strip) {
    std::vector<QImage> squares;
    const int side = strip.height();
    for (int x = 0; side > 0 && x + side <= strip.width(); x += side) {
        squares.push_back(strip.copy(x, 0, side, side));
        squares.back().setDevicePixelRatio(strip.devicePixelRatio());
    }
    return squares;
}

}  // namespace

void TTreeViewPanel::setIcon(const QImage& icon) {
    icon_ = icon;
    iconArt_.clear();
    repaintBuffer();
}

void TTreeViewPanel::setStateImages(const QImage& strip) {
    stateImages_ = squaresOf(strip);
    stateArt_.clear();
    repaintBuffer();
}

void TTreeViewPanel::setIconArt(const QString& strip, int index) {
    const std::vector<QImage> squares = squaresOf(loadArt(strip));
    icon_ = index >= 0 && std::size_t(index) < squares.size() ? squares[index] : QImage();
    iconArt_ = strip;
    iconIndex_ = index;
    repaintBuffer();
}

void TTreeViewPanel::setStateImagesArt(const QString& strip) {
    stateImages_ = squaresOf(loadArt(strip));
    stateArt_ = strip;
    repaintBuffer();
}

bool TTreeViewPanel::inButtonZone(QPoint point) const {
    return point.x() > width() - 15 && point.x() < width() - 1 && point.y() > 2 &&
           point.y() < height() - 2;
}

void TTreeViewPanel::releaseButton() {
    if (!buttonPressed_) return;
    buttonPressed_ = false;
    repaintBuffer();
}

void TTreeViewPanel::repaintBuffer() {
    buffer_ = QImage();
    update();
}

QImage TTreeViewPanel::render() const {
    TreeRowFace face;
    face.isHeader = IsHeader;
    face.showing = showing_;
    face.buttonPressed = buttonPressed_;
    face.displayText = displayText_;
    const qreal ratio = devicePixelRatioF();
    face.icon = icon_;
    face.stateImages = stateImages_;
    // Art named by the row is drawn for the screen's ratio.
    if (!iconArt_.isEmpty()) {
        const std::vector<QImage> squares = squaresOf(loadArt(iconArt_, ratio));
        if (std::size_t(iconIndex_) < squares.size()) face.icon = squares[iconIndex_];
    }
    if (!stateArt_.isEmpty()) face.stateImages = squaresOf(loadArt(stateArt_, ratio));
    face.font = font();
    return renderTreeViewRow(face, size(), ratio);
}

void TTreeViewPanel::paintEvent(QPaintEvent*) {
    // Drawn for the row's size and the device pixels of its screen.
    if (buffer_.deviceIndependentSize() != QSizeF(size()) ||
        buffer_.devicePixelRatio() != devicePixelRatioF())
        buffer_ = render();
    QPainter painter(this);
    if (hasFocus()) {
        QImage shown = buffer_;
        invertDottedFrame(shown, focusFrameFor(shown.size()));
        painter.drawImage(0, 0, shown);
    } else {
        painter.drawImage(0, 0, buffer_);
    }
}

void TTreeViewPanel::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        // A click on the row's text, away from its right-hand button. The handler may remove
        // the row: nothing of it is touched after.
        if (OnMouseDown) {
            const auto handler = OnMouseDown;
            handler(this, Qt::LeftButton, Qt::NoModifier, 4, height() / 2);
        }
        return;
    }
    if (plain && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        FocusNearestEntry(this, key == Qt::Key_Up);
        return;
    }
    QWidget::keyPressEvent(event);
}

void TTreeViewPanel::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void TTreeViewPanel::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void TTreeViewPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && inButtonZone(event->position().toPoint())) {
        buttonPressed_ = true;
        repaintBuffer();
    }
    if (OnMouseDown) {
        // The handler may remove this row (a menu's "Remove" or "Eject"); it runs from a copy,
        // and nothing of the row is touched after it.
        const auto handler = OnMouseDown;
        const QPoint at = event->position().toPoint();
        handler(this, event->button(), event->modifiers(), at.x(), at.y());
    }
}

void TTreeViewPanel::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
}

void TTreeViewPanel::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}

void TTreeViewPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) releaseButton();
}

}  // namespace quill
