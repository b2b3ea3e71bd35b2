#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>

namespace quill {

// The paint states of a check or radio box; a plain repaint asks for Plain.
enum class BoxState { Plain = 0, HotUnchecked = 4, HotChecked = 5 };

// Everything a check or radio box's look depends on besides its skin and size.
struct BoxFace {
    QString caption;
    QFont font;
    QColor color{248, 246, 230};
    QColor captionColor = Qt::black;
    bool checked = false;
    bool enabled = true;
    bool focused = false;
    QColor transparentColour;  // invalid: the glyph is opaque
};

// The glyph frame (1-6): 1 unchecked, 2 checked, 3 disabled unchecked, 4 disabled checked,
// 5 hot unchecked, 6 hot checked.
int boxFrameFor(BoxState requested, bool checked, bool enabled);

// The whole look of a check or radio box of `size` with glyph frame `frame` of a 6-frame skin.
// At another `ratio` the buffer holds size x ratio device pixels (its devicePixelRatio set),
// from a skin drawn at that ratio, the caption at the device's pixels.
QImage renderBox(const QImage& skin, int frame, QSize size, const BoxFace& face, qreal ratio = 1);

// The rectangle of the dotted focus frame around a caption of the given text size, for a
// glyph of width glyphWidth in a control of height H.
QRect focusFrameRect(int glyphWidth, int height, QSize textSize);

// Shared behaviour of check and radio boxes: the glyph left of the caption, the hot look while
// the mouse is over the control, the click on release wherever the mouse is.
class TXP_BoxBase : public QWidget {
    Q_OBJECT
public:
    TXP_BoxBase(const QString& skinName, QWidget* parent);

    [[nodiscard]] bool Checked() const { return checked_; }
    virtual void setChecked(bool value);
    [[nodiscard]] QString Caption() const { return caption_; }
    void setCaption(const QString& caption);
    [[nodiscard]] QColor Color() const { return color_; }
    void setColor(const QColor& color);

    void setSkin(const QImage& skin);
    [[nodiscard]] QImage skin() const;
    [[nodiscard]] const QImage& buffer() const { return buffer_; }
    [[nodiscard]] int paintedFrame() const { return boxFrameFor(state_, checked_, isEnabled()); }

signals:
    void clicked();

protected:
    // What a press, Space/Enter or the accelerator does to Checked.
    virtual void activate() = 0;
    virtual QColor glyphTransparentColour() const { return {}; }
    void refresh();
    void paintAs(BoxState state);

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString skinName_;
    QImage skinOverride_;
    QImage buffer_;
    QString caption_;
    QColor color_{248, 246, 230};
    bool checked_ = false;
    BoxState state_ = BoxState::Plain;
    int acceleratorId_ = 0;
};

// A check box: each press toggles it.
class TXP_CheckBox : public TXP_BoxBase {
    Q_OBJECT
public:
    explicit TXP_CheckBox(QWidget* parent = nullptr);

protected:
    void activate() override { setChecked(!Checked()); }
};

}  // namespace quill
