#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>
#include <array>

namespace quill {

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
[[nodiscard]] QImage renderBubble(const BubbleLayout& layout, TSMSDirection direction,
                                  const QString& text, const QString& date,
                                  const QString& sender = {});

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

    // Puts the message's text on the clipboard. A right-click offers it as "Copy Text".
    void CopyText() const;
    static constexpr const char* kCopyTextItem = "Copy Text";

protected:
    bool event(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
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
};

}  // namespace quill
