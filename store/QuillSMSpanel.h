#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>
#include <array>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

class QPainter;

namespace quill {

class ThumbnailCache;

// A file a message carries, as its bubble shows it: a picture as a thumbnail, anything else as
// an icon with its name.
struct BubbleAttachment {
    QString name;    // the name it was sent under ("IMG_0066.HEIC")
    QString marker;  // where it stands in the message's text ("[Attachment: IMG_0066.HEIC]")
    // Where it lies (or will lie, once copied) on this computer; empty when its name is no
    // plain path, which is never made one.
    std::filesystem::path file;
    bool picture = false;  // a picture by its type (JPEG, PNG, GIF, HEIC/HEIF)
    bool audio = false;    // a voice note or other sound
};

// Whether a file of this type and name shows as a picture: its MIME type (image/...), its
// uniform type (public.jpeg, public.png, public.heic, ...) or else its extension.
[[nodiscard]] bool IsPictureType(std::string_view mimeType, std::string_view uti,
                                 std::string_view name);
[[nodiscard]] bool IsAudioType(std::string_view mimeType, std::string_view name);

// What a bubble holds, in order: runs of text and attachments. The attachments go where their
// markers stand in the text (the marker itself is not shown); one whose marker is not found
// follows the text.
struct BubblePiece {
    QString text;         // a run of text, when attachment < 0
    int attachment = -1;  // the index of an attachment
};
[[nodiscard]] std::vector<BubblePiece> SplitBubbleText(const QString& text,
                                                       const std::vector<BubbleAttachment>& files);

// The place a picture keeps in its bubble while its thumbnail is made and after: a square of the
// thumbnail's long side, so the bubble's height never changes when it arrives.
inline constexpr int kBubblePictureSlot = 200;
// The height of the row of a file shown by its icon and name.
inline constexpr int kBubbleFileRow = 20;

enum TSMSDirection { sdOUT = 0, sdIN = 1 };

// A rectangle as its edges; right may lie left of left (a slice drawn mirrored).
struct EdgeRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const EdgeRect&, const EdgeRect&) = default;
};

inline constexpr int kBubbleWidth = 482;
inline constexpr int kBubbleDefaultHeight = 41;
inline constexpr int kBubbleTextWidth = 300;
inline const QColor kMessageAreaColour{219, 226, 237};

// The widest a bubble's text runs in a bubble panel `panelWidth` wide: 300 pixels in the
// standard panel, and in a wider one so much that the bubble takes about 70% of the width.
[[nodiscard]] int bubbleTextWidthFor(int panelWidth);

// The nine slices of the 48 x 30 bubble skins: corners, edges and centre, row by row.
inline constexpr std::array<EdgeRect, 9> kBubbleSlices = {{{0, 0, 22, 13},
                                                           {22, 0, 26, 13},
                                                           {26, 0, 48, 13},
                                                           {0, 13, 22, 15},
                                                           {22, 13, 26, 15},
                                                           {26, 13, 48, 15},
                                                           {0, 15, 22, 30},
                                                           {22, 15, 26, 30},
                                                           {26, 15, 48, 30}}};

// Where a bubble's parts go, worked out from the size of its text.
struct BubbleLayout {
    int width = kBubbleWidth;           // the panel's width
    int height = kBubbleDefaultHeight;  // the panel's height
    int bufferHeight = 0;               // 0: nothing is drawn
    int dateBand = 0;                   // 16 above the bubble when it has a date caption
    EdgeRect textRect;
    EdgeRect senderRect;               // the sender's name above the text; empty when there is none
    std::array<EdgeRect, 9> slices{};  // destinations of kBubbleSlices, in the same order
};

// The layout of a bubble whose text measures tw x th; received bubbles sit left with their
// tail at the lower left, sent ones right with their tail at the lower right. Nothing is
// clamped: a text narrower than the corners makes the middle column's width negative. A bubble
// of a group conversation names its sender in a line of senderHeight pixels above the text; tw
// then covers the wider of the two.
// A sent bubble keeps its place from the panel's right edge whatever the panel's width.
[[nodiscard]] BubbleLayout layoutBubble(TSMSDirection direction, int tw, int th, bool hasDate,
                                        int senderHeight = 0, int panelWidth = kBubbleWidth);

// The font of the message text and the date caption: Arial, bold, 12 pixels.
[[nodiscard]] QFont bubbleFont();

// The colour of a sender's name above the text of a received group message.
inline const QColor kSenderColour{46, 84, 145};

// The whole back buffer of a bubble: the skin's slices stretched onto their places, the date
// caption centred in grey over the full width, the sender's name (if any) and the text in
// black. Null when the layout has no buffer (an empty text).
// With `drawContent`, that draws the bubble's content into the text rectangle in place of
// the text. At another `ratio` the buffer holds the layout's pixels x ratio device pixels (its
// devicePixelRatio set): the skin drawn at that ratio, each slice between the device pixels of
// its edges, the text at the device's pixels.
[[nodiscard]] QImage renderBubble(
    const BubbleLayout& layout, TSMSDirection direction, const QString& text, const QString& date,
    const QString& sender = {},
    const std::function<void(QPainter& painter, const QRect& textRect)>& drawContent = {},
    qreal ratio = 1);

// One message of the message view: a chat bubble cut from a nine-slice skin, with an optional
// date caption above it. It works out its own height from its text.
class TQuillSMSPanel : public QWidget {
    Q_OBJECT
public:
    explicit TQuillSMSPanel(QWidget* owner);

    [[nodiscard]] TSMSDirection SMSDirection() const { return direction_; }
    void setSMSDirection(TSMSDirection direction) { direction_ = direction; }

    // Lays the bubble out for its text and date caption (empty: none) and sets its height. In a
    // group conversation a received message names its sender above the text.
    void SetTexts(const QString& text, const QString& date, const QString& sender = {});
    // Gives the bubble a panel of another width (the message area was resized): its text
    // rewraps, and its height follows.
    void SetPanelWidth(int width);

    [[nodiscard]] const BubbleLayout& layout() const { return layout_; }
    [[nodiscard]] QString text() const { return text_; }
    [[nodiscard]] QString date() const { return date_; }
    [[nodiscard]] QString sender() const { return sender_; }
    // Who sent the message and when, as a screen reader reads the bubble: that, then its text.
    void setSpokenContext(const QString& who, const QString& when) {
        spokenWho_ = who;
        spokenWhen_ = when;
    }
    [[nodiscard]] QString spokenName() const {
        return spokenWho_ + QStringLiteral(", ") + spokenWhen_ + QStringLiteral(", ") + text_;
    }
    // The back buffer; null until the bubble is first painted, and again while it is hidden.
    [[nodiscard]] const QImage& buffer() const { return buffer_; }

    // The files the message carries, shown in their places among the text; set before
    // SetTexts. Thumbnails of pictures are asked of `thumbnails` when the bubble is first
    // painted (without it, pictures show by their names).
    void SetAttachments(std::vector<BubbleAttachment> files, ThumbnailCache* thumbnails);
    [[nodiscard]] const std::vector<BubbleAttachment>& attachments() const { return files_; }
    // Asks for the thumbnails again at the next paint (files that were missing have come).
    void ReloadThumbnails();
    // Where attachment k is drawn in the bubble; empty when it is not shown.
    [[nodiscard]] QRect attachmentRect(int k) const;
    // The thumbnail shown for attachment k; null until it came (and for other files).
    [[nodiscard]] QImage thumbnail(int k) const;
    // What a click on an attachment and "Save As..." in its menu do.
    std::function<void(const BubbleAttachment&)> OpenAttachment;
    std::function<void(const BubbleAttachment&)> SaveAttachmentAs;
    static constexpr const char* kSaveAsItem = "Save As...";

    // Puts the message's text on the clipboard. A right-click offers it as "Copy Text".
    void CopyText() const;
    static constexpr const char* kCopyTextItem = "Copy Text";

protected:
    bool event(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    TSMSDirection direction_ = sdOUT;
    QString text_;
    QString date_;
    QString sender_;
    QString spokenWho_;
    QString spokenWhen_;
    BubbleLayout layout_;
    QImage buffer_;

    // The attachments, the pieces of the bubble and where each piece goes (relative to the
    // text rectangle), and the thumbnails that came.
    void requestThumbnails();
    [[nodiscard]] int attachmentAt(const QPoint& point) const;
    std::vector<BubbleAttachment> files_;
    ThumbnailCache* thumbnails_ = nullptr;
    std::vector<BubblePiece> pieces_;
    std::vector<QRect> pieceRects_;
    std::vector<QImage> thumbs_;
    std::vector<bool> asked_;
};

}  // namespace quill
