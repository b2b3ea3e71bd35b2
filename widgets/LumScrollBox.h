#pragma once

#include <QColor>
#include <QScrollArea>

namespace quill {

// A flat scroll box framed by a one-pixel line in BorderColor. Reports every vertical scroll
// with the new position and every wheel turn over it.
class TLumScrollBox : public QScrollArea {
    Q_OBJECT
public:
    explicit TLumScrollBox(QWidget* parent = nullptr);

    [[nodiscard]] QColor BorderColor() const { return borderColor_; }
    void setBorderColor(const QColor& color);
    [[nodiscard]] QColor Color() const { return color_; }
    void setColor(const QColor& color);
    // Without the border the content fills the whole box.
    [[nodiscard]] bool borderVisible() const { return borderVisible_; }
    void setBorderVisible(bool visible);

signals:
    void OnVScroll(int position);
    void OnMouseWheel(QWheelEvent* event);

protected:
    bool event(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QColor borderColor_{141, 141, 141};
    QColor color_{197, 208, 226};
    bool borderVisible_ = true;
};

}  // namespace quill
