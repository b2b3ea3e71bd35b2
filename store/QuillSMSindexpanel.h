#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <cstdint>

namespace quill {

inline constexpr int kIndexPanelWidth = 462;
inline constexpr int kIndexPanelHeight = 60;

// What one entry of the conversation list shows.
struct IndexTexts {
    QString name;
    QByteArray key;  // the conversation's key in the conversation index, byte for byte
    QString preview;
    QString date;
};

// The look of a list entry of the given width: the normal or pressed background column
// stretched over it, the chevron at the right, the name in bold (at `nameFontPixels`), the
// preview below it and the date at the right. At another `ratio` it holds width x ratio by
// height x ratio device pixels (its devicePixelRatio set), the art drawn at that ratio.
[[nodiscard]] QImage renderIndexPanel(const IndexTexts& texts, bool pressed, int width,
                                      int nameFontPixels, qreal ratio = 1);

// One conversation in the conversation list: a 60-pixel bar with the contact's name, the date
// and a preview of the last message, and a chevron. Pressed while the left button is held still
// on it; a click (press and release over it) raises OnClick. It takes the focus by the Tab key
// (and shows it by a dotted frame); then Enter or Space raises OnClick, and Up and Down move
// the focus to the entry above or below.
class TQuillSMSIndexPanel : public QWidget {
    Q_OBJECT
public:
    explicit TQuillSMSIndexPanel(QWidget* owner);

    void SetIndexTexts(const QString& name, const QByteArray& key, const QString& preview,
                       const QString& date);
    // Changes the look at once when the state changes.
    void SetPressed(bool pressed);

    [[nodiscard]] const IndexTexts& texts() const { return texts_; }
    // The conversation's count of messages, as a screen reader reads the entry: its name, the
    // count and the date.
    void setMessageCount(std::size_t count) { messageCount_ = count; }
    // The conversation's position in the conversation index the list was made from (none:
    // SIZE_MAX).
    void setConversation(std::size_t c) { conversation_ = c; }
    [[nodiscard]] std::size_t conversation() const { return conversation_; }
    [[nodiscard]] QString spokenName() const;
    [[nodiscard]] bool pressed() const { return pressed_; }
    // True while its OnClick handlers run; the entry must outlive them.
    [[nodiscard]] bool clicking() const { return clicking_; }
    // The back buffer as last rendered.
    [[nodiscard]] const QImage& buffer() const { return buffer_; }

signals:
    void OnClick(quill::TQuillSMSIndexPanel* sender);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::size_t messageCount_ = 0;
    std::size_t conversation_ = SIZE_MAX;
    void click();

    IndexTexts texts_;
    bool pressed_ = false;
    bool pressedOnMe_ = false;
    bool clicking_ = false;
    bool repaintPending_ = true;
    // The buffer's font keeps the size it was last set to, so the name is drawn in the date's
    // size from the second rendering on.
    int nameFontPixels_ = 10;
    QImage buffer_;
};

}  // namespace quill
