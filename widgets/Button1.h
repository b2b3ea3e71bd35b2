#pragma once

#include <QImage>
#include <QString>

#include "widgets/SkinButtonBase.h"

namespace quill {

// The look of a two-frame button: frame 1 (normal) or 2 (pressed) of the "BUTTON1" skin copied
// 1:1 at the top-left corner, the caption centred on one line in bold white. At another `ratio`
// the buffer holds size x ratio device pixels (its devicePixelRatio set), the skin is drawn at
// that ratio and the caption at the device's pixels.
QImage renderButton1(const QImage& skin, bool pressed, QSize size, const QString& caption,
                     qreal ratio = 1);

// Common behaviour of the two-frame buttons: pressed while the left button or Enter/Space is
// held, normal otherwise; Enter clicks only while this button itself has the focus.
class TTwoFrameButton : public TSkinButtonBase {
    Q_OBJECT
public:
    explicit TTwoFrameButton(const QString& skinName, QWidget* parent = nullptr);

    [[nodiscard]] bool isPressed() const { return pressed_; }
    void setSkin(const QImage& skin);
    [[nodiscard]] QImage skin() const { return skin_; }
    // The skin for a screen of `ratio`: the art drawn at that ratio, or the skin set.
    [[nodiscard]] QImage skinAt(qreal ratio) const;

protected:
    void setPressedLook(bool pressed);
    bool defaultActiveFor(QWidget* focused) const override { return focused == this; }

    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    QString skinName_;
    bool skinSet_ = false;
    QImage skin_;
    bool pressed_ = false;
    bool pressedInside_ = false;
    // Enter or Space went down on this button: only their release here clicks it, not one whose
    // press went to the control that had the focus before.
    bool keyPressedHere_ = false;
};

// The back button of the message view: two 76 x 24 frames, the platform caption.
class TButton1 : public TTwoFrameButton {
    Q_OBJECT
public:
    explicit TButton1(QWidget* parent = nullptr);

    [[nodiscard]] QString Caption() const { return caption_; }
    void setCaption(const QString& caption);

protected:
    QImage render() const override;
    void acceleratorPressed() override;

private:
    QString caption_;
};

}  // namespace quill
