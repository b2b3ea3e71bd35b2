#include "store/QuillSMSpanel.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <algorithm>

#include "store/InView.h"
#include "store/WrappedText.h"
#include "widgets/SkinArt.h"
#include "widgets/SkinFonts.h"
#include "widgets/SkinGeometry.h"

namespace quill {

int bubbleTextWidthFor(int panelWidth) {
    // The bubble adds 38 pixels of skin to its text; the panel is 2 wider than its area.
    return std::max(kBubbleTextWidth, (panelWidth - 2) * 7 / 10 - 38);
}

BubbleLayout layoutBubble(TSMSDirection direction, int tw, int th, bool hasDate, int senderHeight,
                          int panelWidth) {
    BubbleLayout b;
    b.width = panelWidth;
    // Sent bubbles sit as far from the right edge as in the standard panel.
    const int r = panelWidth - kBubbleWidth;
    const int f = hasDate ? 16 : 0;
    const int s = senderHeight;
    th += s;
    const int h = th + (hasDate ? 31 : 15);
    b.height = b.bufferHeight = h;
    b.dateBand = f;
    // Column edges of the three slice columns, and the row edges they share.
    int x0, x1, x2, x3;
    if (direction == sdIN) {
        b.textRect = {16, f + 6 + s, tw + 16, f + 6 + th};
        if (s > 0) b.senderRect = {16, f + 6, tw + 16, f + 6 + s};
        x0 = 0, x1 = 22, x2 = tw + 16, x3 = tw + 38;
    } else {
        b.textRect = {r + 442 - tw, f + 6 + s, r + 442, f + 6 + th};
        if (s > 0) b.senderRect = {r + 442 - tw, f + 6, r + 442, f + 6 + s};
        x0 = r + 432 - tw, x1 = r + 454 - tw, x2 = r + 432, x3 = r + 454;
    }
    const int xs[4] = {x0, x1, x2, x3}, ys[4] = {f, f + 13, h - 15, h};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            b.slices[row * 3 + col] = {xs[col], ys[row], xs[col + 1], ys[row + 1]};
    return b;
}

QFont bubbleFont() {
    return skinFont(QStringLiteral("Arial"), 12, true);
}

QImage renderBubble(const BubbleLayout& layout, TSMSDirection direction, const QString& text,
                    const QString& date, const QString& sender) {
    if (layout.bufferHeight <= 0) return {};
    QImage buffer(layout.width, layout.bufferHeight, QImage::Format_RGB32);
    buffer.fill(kMessageAreaColour);
    const QImage skin =
        loadArt(direction == sdIN ? QStringLiteral("PANELIN") : QStringLiteral("PANELOUT"));
    for (std::size_t i = 0; i < kBubbleSlices.size(); ++i) {
        const EdgeRect& s = kBubbleSlices[i];
        const EdgeRect& d = layout.slices[i];
        stretchCopy(buffer, {d.left, d.right - d.left}, {d.top, d.bottom - d.top}, skin,
                    {s.left, s.right - s.left}, {s.top, s.bottom - s.top});
    }
    QPainter painter(&buffer);
    const QFont font = bubbleFont();
    if (!date.isEmpty()) {
        painter.setPen(QColor(128, 128, 128));
        painter.setFont(font);
        painter.drawText(QRect(0, 0, layout.width, 16), Qt::AlignHCenter | Qt::TextSingleLine,
                         date);
    }
    const EdgeRect& n = layout.senderRect;
    if (!sender.isEmpty() && n.bottom > n.top) {
        painter.setPen(kSenderColour);
        painter.setFont(font);
        const QRect box(n.left, n.top, n.right - n.left, n.bottom - n.top);
        painter.drawText(box, Qt::AlignLeft | Qt::TextSingleLine,
                         QFontMetrics(font).elidedText(sender, Qt::ElideRight, box.width()));
    }
    painter.setPen(Qt::black);
    const EdgeRect& t = layout.textRect;
    drawWrappedText(painter, QRect(t.left, t.top, t.right - t.left, t.bottom - t.top), text, font);
    return buffer;
}

TQuillSMSPanel::TQuillSMSPanel(QWidget* owner) : QWidget(owner) {
    setGeometry(0, 0, kBubbleWidth, kBubbleDefaultHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TQuillSMSPanel::SetTexts(const QString& text, const QString& date, const QString& sender) {
    text_ = text;
    date_ = date;
    sender_ = sender;
    buffer_ = QImage();
    if (text.isEmpty()) {
        layout_ = BubbleLayout{};
    } else {
        const QFont font = bubbleFont();
        const int widest = bubbleTextWidthFor(width());
        const QSize measured = measureWrappedText(text, font, widest);
        int textWidth = measured.width(), senderHeight = 0;
        if (!sender.isEmpty()) {
            const QFontMetrics metrics(font);
            senderHeight = metrics.height();
            textWidth = std::clamp(metrics.horizontalAdvance(sender), textWidth, widest);
        }
        layout_ = layoutBubble(direction_, textWidth, measured.height(), !date.isEmpty(),
                               senderHeight, width());
        resize(width(), layout_.height);
    }
    update();
}

void TQuillSMSPanel::SetPanelWidth(int width) {
    if (width == this->width()) return;
    resize(width, height());
    SetTexts(text_, date_, sender_);
}

bool TQuillSMSPanel::event(QEvent* event) {
    if (isIdleRepaintRequest(*this, *event)) return true;
    return QWidget::event(event);
}

void TQuillSMSPanel::paintEvent(QPaintEvent*) {
    // The buffer is drawn at the first paint and dropped again while the bubble is hidden, so a
    // long conversation holds pictures only for the bubbles that are on view.
    if (buffer_.isNull() && layout_.bufferHeight > 0)
        buffer_ = renderBubble(layout_, direction_, text_, date_, sender_);
    QPainter painter(this);
    painter.fillRect(rect(), kMessageAreaColour);
    if (!buffer_.isNull()) painter.drawImage(0, 0, buffer_);
}

void TQuillSMSPanel::hideEvent(QHideEvent* event) {
    buffer_ = QImage();
    QWidget::hideEvent(event);
}

void TQuillSMSPanel::CopyText() const {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text_);
}

void TQuillSMSPanel::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy = menu->addAction(QString::fromLatin1(kCopyTextItem));
    copy->setEnabled(!text_.isEmpty());
    connect(copy, &QAction::triggered, this, &TQuillSMSPanel::CopyText);
    // Not a modal menu: the bubble may be freed meanwhile (the list was opened), and the menu
    // goes with it.
    menu->popup(event->globalPos());
    event->accept();
}

}  // namespace quill
