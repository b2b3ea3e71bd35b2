#pragma once

#include <QImage>
#include <QString>

#include "widgets/Button1.h"

namespace quill {

// The look of a "BUTTON2" button of any width: the frame drawn in three slices at the skin's
// height, its own caption centred on one line in bold white; at another `ratio` in device
// pixels, as renderButton1.
QImage renderButton2(const QImage& skin, bool pressed, QSize size, const QString& caption,
                     qreal ratio = 1);

// A two-frame button that stretches to its caption and keeps to its parent's right edge.
class TButton2 : public TTwoFrameButton {
    Q_OBJECT
public:
    explicit TButton2(QWidget* parent = nullptr);

    // Stores the caption, makes the button as wide as the text + 10 and places it 10 pixels
    // from the right edge of its parent.
    void SetButtonText(const QString& text);
    [[nodiscard]] QString buttonText() const { return text_; }

protected:
    QImage render() const override;

private:
    QString text_;
};

}  // namespace quill
