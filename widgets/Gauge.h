#pragma once

#include <QImage>
#include <QWidget>

namespace quill {

// The look of a gauge without text: a sunken frame whose inside fills from the left in
// proportion to progress within [minValue, maxValue]; the fill turns from red through amber to
// green as it grows. At another `ratio` in device pixels (its devicePixelRatio set).
[[nodiscard]] QImage renderGauge(QSize size, int minValue, int maxValue, int progress,
                                 qreal ratio = 1);

// A horizontal gauge without text.
class TGauge : public QWidget {
    Q_OBJECT
public:
    explicit TGauge(QWidget* parent = nullptr);

    [[nodiscard]] int MinValue() const { return min_; }
    [[nodiscard]] int MaxValue() const { return max_; }
    void setRange(int minValue, int maxValue);
    [[nodiscard]] int Progress() const { return progress_; }
    // Kept within the range.
    void setProgress(int value);

    [[nodiscard]] const QImage& buffer() const { return buffer_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    int min_ = 0;
    int max_ = 100;
    int progress_ = 0;
    QImage buffer_;
};

}  // namespace quill
