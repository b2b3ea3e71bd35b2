#pragma once

#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

namespace quill {

// Everything a row of the device and saved-archives list looks like, apart from its size.
struct TreeRowFace {
    bool isHeader = false;
    bool showing = false;
    bool buttonPressed = false;
    QString displayText;
    QImage icon;                      // 16 x 16, or null
    std::vector<QImage> stateImages;  // right-hand button: normal, showing, showing and pressed
    QFont font;
};

// The row colour, behind headers and rows that do not show.
inline const QColor kTreeRowColour{209, 215, 226};

// The picture of one row of `size`. A header is grey text on the row colour; another row shows
// its icon and black text, or white text over the showing background when its content is on
// view; with three state images its right-hand button sits 2 pixels from the right edge.
// At another `ratio` the row holds size x ratio device pixels (its devicePixelRatio set): the
// text and the band at the device's pixels.
[[nodiscard]] QImage renderTreeViewRow(const TreeRowFace& face, QSize size, qreal ratio = 1);

// One row of the device and saved-archives list: a header ("Device", "Backup Files"), the device
// row, a device backup's row or an archive row. It paints itself from its fields into its buffer
// and reports presses through OnMouseDown; a press in the right-hand button zone also sets
// ButtonPressed until the left button is released.
class TTreeViewPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 20;
    static constexpr int kRowWidth = 211;

    explicit TTreeViewPanel(QWidget* parent = nullptr);

    bool IsHeader = false;
    int Level = 0;
    // 1-based place in the list; the row's top is (Position - 1) x row height.
    int Position = 0;
    QString FilePath;
    QString FilePassword;
    // The row's identity: 0 for headers, the device row's number, or an archive number.
    int Tag = 0;

    [[nodiscard]] QString DisplayText() const { return displayText_; }
    void setDisplayText(const QString& text);
    [[nodiscard]] bool Showing() const { return showing_; }
    void setShowing(bool showing);
    [[nodiscard]] bool ButtonPressed() const { return buttonPressed_; }
    [[nodiscard]] QImage Icon() const { return icon_; }
    void setIcon(const QImage& icon);
    [[nodiscard]] const std::vector<QImage>& StateImages() const { return stateImages_; }
    // The images of a strip of equal squares, side by side.
    void setStateImages(const QImage& strip);
    // The same from the program's art of those names (the icon the `index`-th square of its
    // strip), drawn at the ratio of the screen the row is on.
    void setIconArt(const QString& strip, int index);
    void setStateImagesArt(const QString& strip);

    // Whether a point of the row lies in its right-hand button zone.
    [[nodiscard]] bool inButtonZone(QPoint point) const;
    // Ends a press of the right-hand button, as the release of the left button does.
    void releaseButton();

    // The picture of the row in its present state.
    [[nodiscard]] QImage render() const;

    // Every mouse press: the row, the button, the modifier keys and the position in the row.
    std::function<void(TTreeViewPanel*, Qt::MouseButton, Qt::KeyboardModifiers, int, int)>
        OnMouseDown;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // A row other than a header takes the focus by the Tab key (shown by a dotted frame); then
    // Enter or Space acts as a click on it, and Up and Down move the focus to the row above or
    // below.
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // Moves over a row stay with the row; they do not drag the window like its frame does.
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void repaintBuffer();

    QString displayText_;
    bool showing_ = false;
    bool buttonPressed_ = false;
    QImage icon_;
    std::vector<QImage> stateImages_;
    QString iconArt_;
    int iconIndex_ = 0;
    QString stateArt_;
    QImage buffer_;
};

}  // namespace quill
