/*
 * Lays out and draws the chat bubbles of the message view and handles the files they carry.
 * layoutBubble turns a measured text size into the nine destinations of the skin slices plus the
 * text and sender rectangles. renderBubble stretches the slices into a device-pixel buffer and
 * draws the date, the sender and either the text or a content callback over them.
 * TQuillSMSPanel::SetTexts measures the text, or splits it into text and attachment pieces once
 * SetAttachments has supplied files, then stores the layout and sets its height. paintEvent
 * renders the buffer lazily and drops it again on hide, on a ratio change or when a thumbnail
 * arrives. Clicks and the context menu hand an attachment to the OpenAttachment and
 * SaveAttachmentAs callbacks.
 */
#include "store/QuillSMSpanel.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "export/PictureConvert.h"
#include "store/InView.h"
#include "store/MessageAttachment.h"
#include "store/ThumbnailCache.h"
#include "store/WrappedText.h"
#include "widgets/SkinArt.h"
#include "widgets/SkinFonts.h"
#include "widgets/SkinGeometry.h"

namespace quill {

// At the standard width of 482 the formula gives 480 * 7 / 10 - 38 = 298, so the 300 floor wins.
// At 800 it gives 798 * 7 / 10 - 38 = 558 - 38 = 520.
int bubbleTextWidthFor(int panelWidth) {
    // The bubble adds 38 pixels of skin to its text; the panel is 2 wider than its area.
    return std::max(kBubbleTextWidth, (panelWidth - 2) * 7 / 10 - 38);
}

// Worked example, received, tw 100, th 20, with a date, no sender, width 482: f = 16 and h = 51,
// the text spans x 16..116 and y 22..42, the columns are 0, 22, 116, 138 and the rows are 16, 29,
// 36, 51.
BubbleLayout layoutBubble(TSMSDirection direction, int tw, int th, bool hasDate, int senderHeight,
                          int panelWidth) {
    BubbleLayout b;
    b.width = panelWidth;
    // Sent bubbles sit as far from the right edge as in the standard panel.
    const int r = panelWidth - kBubbleWidth;
    const int f = hasDate ? 16 : 0;
    const int s = senderHeight;
    th += s;
    // The text gets 6 pixels above it and 9 below, plus the 16-pixel date band when there is one.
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
    // The top row is 13 high and the bottom row 15, matching the skin's rows; the middle row is th
    // - 13 high, so a text under 13 pixels gives it a negative height.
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
                    const QString& date, const QString& sender,
                    const std::function<void(QPainter&, const QRect&)>& drawContent, qreal ratio) {
    // An empty layout (bufferHeight 0) gives a null image, which paintEvent treats as nothing to
    // draw.
    if (layout.bufferHeight <= 0) return {};
    // The slices are cut and placed in device pixels, each edge at the device pixel of its
    // place in pixels, so neighbouring slices meet at any ratio.
    const auto px = [ratio](int logical) { return devicePixels(logical, ratio); };
    QImage buffer(px(layout.width), px(layout.bufferHeight), QImage::Format_RGB32);
    buffer.fill(kMessageAreaColour);
    const QImage skin =
        loadArt(direction == sdIN ? QStringLiteral("PANELIN") : QStringLiteral("PANELOUT"), ratio);
    // The skin is loaded at the same ratio, so source edges are converted by px as well and slice
    // i of the skin lands on layout slice i.
    for (std::size_t i = 0; i < kBubbleSlices.size(); ++i) {
        const EdgeRect& s = kBubbleSlices[i];
        const EdgeRect& d = layout.slices[i];
        stretchCopy(buffer, {px(d.left), px(d.right) - px(d.left)},
                    {px(d.top), px(d.bottom) - px(d.top)}, skin,
                    {px(s.left), px(s.right) - px(s.left)}, {px(s.top), px(s.bottom) - px(s.top)});
    }
    // The ratio is set only after the device-pixel copies, so the painter below works in logical
    // pixels, the same coordinates the layout uses.
    buffer.setDevicePixelRatio(ratio);
    QPainter painter(&buffer);
    const QFont font = bubbleFont();
    if (!date.isEmpty()) {
        painter.setPen(QColor(128, 128, 128));
        painter.setFont(font);
        // The date is centred over the whole panel width in the top 16 pixels, the band that
        // layoutBubble reserves.
        painter.drawText(QRect(0, 0, layout.width, 16), Qt::AlignHCenter | Qt::TextSingleLine,
                         date);
    }
    const EdgeRect& n = layout.senderRect;
    // A sender is drawn only where the layout reserved a row for it, and it is elided on the right
    // to fit that row.
    if (!sender.isEmpty() && n.bottom > n.top) {
        painter.setPen(kSenderColour);
        painter.setFont(font);
        const QRect box(n.left, n.top, n.right - n.left, n.bottom - n.top);
        painter.drawText(box, Qt::AlignLeft | Qt::TextSingleLine,
                         QFontMetrics(font).elidedText(sender, Qt::ElideRight, box.width()));
    }
    painter.setPen(Qt::black);
    const EdgeRect& t = layout.textRect;
    const QRect textRect(t.left, t.top, t.right - t.left, t.bottom - t.top);
    // The callback receives the bubble font and the black pen already set, and is clipped by
    // nothing but its own rectangle.
    if (drawContent) {
        painter.setFont(font);
        drawContent(painter, textRect);
    } else {
        drawWrappedText(painter, textRect, text, font);
    }
    return buffer;
}

namespace {

// Only the name's characters are lowered, so a match needs endings written in lower case:
// "IMG.JPG" matches ".jpg".
bool endsWithAny(std::string_view name, std::initializer_list<std::string_view> endings) {
    for (std::string_view e : endings)
        if (name.size() >= e.size()) {
            bool same = true;
            for (std::size_t i = 0; i < e.size() && same; ++i)
                same = std::tolower(static_cast<unsigned char>(name[name.size() - e.size() + i])) ==
                       e[i];
            if (same) return true;
        }
    return false;
}

// The gap between the pieces of a bubble.
constexpr int kPieceGap = 4;
// The square of a picture whose thumbnail is on its way.
const QColor kPictureWaitColour{200, 206, 216};

}  // namespace

// A non-empty MIME type decides alone: "application/octet-stream" returns false even for "a.jpg".
// Only an empty one falls back to the uniform type, and then to the extension.
bool IsPictureType(std::string_view mimeType, std::string_view uti, std::string_view name) {
    if (mimeType.starts_with("image/")) return true;
    if (!mimeType.empty()) return false;
    for (std::string_view u : {"public.jpeg", "public.png", "com.compuserve.gif", "public.heic",
                               "public.heif", "public.image"})
        if (uti == u) return true;
    return endsWithAny(name, {".jpg", ".jpeg", ".png", ".gif", ".heic", ".heif"});
}

// Unlike pictures, no uniform type is consulted; an empty MIME type goes straight to the
// extension.
bool IsAudioType(std::string_view mimeType, std::string_view name) {
    if (mimeType.starts_with("audio/")) return true;
    return mimeType.empty() && endsWithAny(name, {".caf", ".amr", ".m4a", ".mp3", ".aac"});
}

// The split works on UTF-8 bytes, so the text is converted there and each text run is converted
// back. The markers follow the order of files, so an attachment index from the split indexes files
// directly.
std::vector<BubblePiece> SplitBubbleText(const QString& text,
                                         const std::vector<BubbleAttachment>& files) {
    // The web page places a message's attachments by the same rule (SplitAtAttachmentMarkers).
    const QByteArray utf8 = text.toUtf8();
    std::vector<std::string> markers;
    markers.reserve(files.size());
    for (const BubbleAttachment& f : files)
        markers.push_back(f.marker.toStdString());
    std::vector<BubblePiece> pieces;
    for (const MessagePiece& p :
         SplitAtAttachmentMarkers(std::string_view(utf8.constData(), utf8.size()), markers))
        pieces.push_back(
            {p.attachment < 0 ? QString::fromUtf8(p.text.data(), p.text.size()) : QString(),
             p.attachment});
    return pieces;
}

TQuillSMSPanel::TQuillSMSPanel(QWidget* owner) : QWidget(owner) {
    setGeometry(0, 0, kBubbleWidth, kBubbleDefaultHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// thumbs_ and asked_ get one slot per file, indexed like files_. Nothing is laid out here, so
// SetTexts must follow for the pieces to appear.
void TQuillSMSPanel::SetAttachments(std::vector<BubbleAttachment> files,
                                    ThumbnailCache* thumbnails) {
    files_ = std::move(files);
    thumbnails_ = thumbnails;
    thumbs_.assign(files_.size(), QImage());
    asked_.assign(files_.size(), false);
}

void TQuillSMSPanel::SetTexts(const QString& text, const QString& date, const QString& sender) {
    text_ = text;
    date_ = date;
    sender_ = sender;
    // Any earlier buffer and pieces are dropped, so the next paint renders from the new layout.
    buffer_ = QImage();
    pieces_.clear();
    pieceRects_.clear();
    if (!files_.empty()) {
        // Runs of text and attachments one below the other, each at the left of the content.
        const QFont font = bubbleFont();
        const QFontMetrics metrics(font);
        const int widest = bubbleTextWidthFor(width());
        pieces_ = SplitBubbleText(text, files_);
        int width = 0, height = 0;
        // The pieces stack with a 4-pixel gap. For example, a 120x30 text run followed by a
        // picture gives rects (0,0,120,30) and (0,34,200,200), a width of 200 and a height of 234.
        for (const BubblePiece& piece : pieces_) {
            QSize size;
            if (piece.attachment < 0) {
                size = measureWrappedText(piece.text, font, widest);
            } else if (files_[piece.attachment].picture && !files_[piece.attachment].file.empty()) {
                size = {kBubblePictureSlot, kBubblePictureSlot};
            } else {
                const QString& name = files_[piece.attachment].name;
                // Any other file takes a 20-high row: a 20-pixel icon column plus its name, capped
                // at the widest text width.
                size = {std::min(widest, kBubbleFileRow + metrics.horizontalAdvance(name)),
                        kBubbleFileRow};
            }
            if (height > 0) height += kPieceGap;
            pieceRects_.emplace_back(0, height, size.width(), size.height());
            width = std::max(width, size.width());
            height += size.height();
        }
        int senderHeight = 0;
        if (!sender.isEmpty()) {
            senderHeight = metrics.height();
            // The bubble widens to fit the sender's name but never past the widest text width.
            width = std::clamp(metrics.horizontalAdvance(sender), width, widest);
        }
        layout_ =
            layoutBubble(direction_, width, height, !date.isEmpty(), senderHeight, this->width());
        resize(this->width(), layout_.height);
        update();
        return;
    }
    // With no text and no files the default layout has bufferHeight 0, so only the background is
    // painted; the panel keeps whatever height it had.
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
    // The resize must come first, because SetTexts reads width() to wrap the text and place sent
    // bubbles.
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
    // Painted on a screen of another ratio, it is drawn anew for that screen's device pixels.
    const qreal ratio = devicePixelRatioF();
    // A buffer made for another device pixel ratio is discarded and rendered again below.
    if (!buffer_.isNull() && buffer_.devicePixelRatio() != ratio) buffer_ = QImage();
    if (buffer_.isNull() && layout_.bufferHeight > 0) {
        if (pieces_.empty()) {
            buffer_ = renderBubble(layout_, direction_, text_, date_, sender_, {}, ratio);
        } else {
            // Asking first lets thumbnails already in the cache fill thumbs_ and appear in this
            // very rendering.
            requestThumbnails();
            buffer_ = renderBubble(
                layout_, direction_, text_, date_, sender_,
                [this](QPainter& painter, const QRect& content) {
                    const QFont font = bubbleFont();
                    for (std::size_t p = 0; p < pieces_.size(); ++p) {
                        const QRect r = pieceRects_[p].translated(content.topLeft());
                        const BubblePiece& piece = pieces_[p];
                        if (piece.attachment < 0) {
                            painter.setPen(Qt::black);
                            drawWrappedText(painter, r, piece.text, font);
                            continue;
                        }
                        const BubbleAttachment& file = files_[piece.attachment];
                        const QImage& thumb = thumbs_[piece.attachment];
                        // Without a cache, pictures fall through to the icon-and-name drawing,
                        // centred in nothing but their full square.
                        const bool shown = file.picture && !file.file.empty() && thumbnails_;
                        if (shown && !thumb.isNull()) {
                            // The thumbnail in the middle of its square.
                            painter.drawImage(r.left() + (r.width() - thumb.width()) / 2,
                                              r.top() + (r.height() - thumb.height()) / 2, thumb);
                            continue;
                        }
                        if (shown) {
                            // On its way, a plain square until it comes; a picture that is not
                            // (yet) on this computer or cannot be read keeps its square, with its
                            // name at the top.
                            painter.fillRect(r, kPictureWaitColour);
                            // While the cache reports false for the file the square stays plain;
                            // otherwise the icon and name are drawn across its middle.
                            if (!thumbnails_->Cached(file.file, kBubbleThumbnailSide, nullptr))
                                continue;
                        }
                        // Its name goes in the middle of the square it keeps.
                        const QRect row =
                            shown ? QRect(r.left() + 4, r.top() + (r.height() - kBubbleFileRow) / 2,
                                          r.width() - 8, kBubbleFileRow)
                                  : r;
                        // Any other file, one that is missing and a picture that cannot be
                        // read: an icon and the name.
                        std::error_code ec;
                        // The file's presence is checked on disk at each rendering. A missing one
                        // shows a warning icon and a grey name, and a sound shows the volume icon.
                        const bool present =
                            !file.file.empty() && std::filesystem::is_regular_file(file.file, ec);
                        const QStyle::StandardPixmap kind = !present ? QStyle::SP_MessageBoxWarning
                                                            : file.audio ? QStyle::SP_MediaVolume
                                                                         : QStyle::SP_FileIcon;
                        const QIcon icon = style()->standardIcon(kind);
                        icon.paint(&painter, QRect(row.left(), row.top() + 2, 16, 16));
                        painter.setPen(present ? QColor(Qt::black) : QColor(128, 128, 128));
                        const QRect nameBox(row.left() + kBubbleFileRow, row.top(),
                                            row.width() - kBubbleFileRow, kBubbleFileRow);
                        painter.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
                                         QFontMetrics(font).elidedText(file.name, Qt::ElideMiddle,
                                                                       nameBox.width()));
                    }
                },
                ratio);
        }
    }
    QPainter painter(this);
    painter.fillRect(rect(), kMessageAreaColour);
    if (!buffer_.isNull()) painter.drawImage(0, 0, buffer_);
}

// asked_ keeps repeated paints from asking twice; only ReloadThumbnails clears it. A cached
// thumbnail is written straight into thumbs_[k].
void TQuillSMSPanel::requestThumbnails() {
    if (!thumbnails_) return;
    for (std::size_t k = 0; k < files_.size(); ++k) {
        if (asked_[k] || !files_[k].picture || files_[k].file.empty()) continue;
        asked_[k] = true;
        // A kept thumbnail is drawn in this paint already.
        if (thumbnails_->Cached(files_[k].file, kBubbleThumbnailSide, &thumbs_[k])) continue;
        // Asked for once this paint is done, so that the page on view shows first.
        QTimer::singleShot(0, this, [this, k] {
            thumbnails_->Request(files_[k].file, kBubbleThumbnailSide, this,
                                 [this, k](const QImage& thumbnail) {
                                     thumbs_[k] = thumbnail;
                                     // Drawn anew at the next paint, with the picture in it.
                                     buffer_ = QImage();
                                     update();
                                 });
        });
    }
}

// Resetting asked_ makes the next paint's requestThumbnails ask the cache again for every picture.
void TQuillSMSPanel::ReloadThumbnails() {
    if (files_.empty()) return;
    thumbs_.assign(files_.size(), QImage());
    asked_.assign(files_.size(), false);
    buffer_ = QImage();
    update();
}

// Piece rectangles are stored relative to the text rectangle and are moved here into panel
// coordinates; an empty QRect means no piece carries attachment k.
QRect TQuillSMSPanel::attachmentRect(int k) const {
    const EdgeRect& t = layout_.textRect;
    for (std::size_t p = 0; p < pieces_.size(); ++p)
        if (pieces_[p].attachment == k) return pieceRects_[p].translated(t.left, t.top);
    return {};
}

QImage TQuillSMSPanel::thumbnail(int k) const {
    return k >= 0 && k < int(thumbs_.size()) ? thumbs_[k] : QImage();
}

// The first attachment whose rectangle contains the point wins; -1 means none does.
int TQuillSMSPanel::attachmentAt(const QPoint& point) const {
    for (int k = 0; k < int(files_.size()); ++k)
        if (attachmentRect(k).contains(point)) return k;
    return -1;
}

void TQuillSMSPanel::mouseReleaseEvent(QMouseEvent* event) {
    const int k =
        event->button() == Qt::LeftButton ? attachmentAt(event->position().toPoint()) : -1;
    // Only a left release over an attachment that has a path, with a handler set, is taken here;
    // any other release goes to QWidget.
    if (k >= 0 && !files_[k].file.empty() && OpenAttachment) {
        OpenAttachment(files_[k]);
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void TQuillSMSPanel::hideEvent(QHideEvent* event) {
    // Dropping the buffer frees its pixels while the bubble is off view; the next paint renders it
    // again.
    buffer_ = QImage();
    QWidget::hideEvent(event);
}

void TQuillSMSPanel::CopyText() const {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text_);
}

void TQuillSMSPanel::contextMenuEvent(QContextMenuEvent* event) {
    // The menu is parented to the bubble and deletes itself when closed, so neither outlives the
    // other.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy = menu->addAction(QString::fromLatin1(kCopyTextItem));
    // An empty message leaves Copy Text shown but disabled.
    copy->setEnabled(!text_.isEmpty());
    connect(copy, &QAction::triggered, this, &TQuillSMSPanel::CopyText);
    // Over an attachment that is on this computer, the menu also saves it elsewhere.
    const int k = attachmentAt(event->pos());
    if (k >= 0 && !files_[k].file.empty() && SaveAttachmentAs) {
        QAction* save = menu->addAction(QString::fromLatin1(kSaveAsItem));
        // The lambda captures a copy of the attachment, not an index, so the saved file stays the
        // same even if files_ changes before the menu is used.
        connect(save, &QAction::triggered, this,
                [this, file = files_[k]] { SaveAttachmentAs(file); });
    }
    // Not a modal menu: the bubble may be freed meanwhile (the list was opened), and the menu
    // goes with it.
    menu->popup(event->globalPos());
    event->accept();
}

}  // namespace quill
