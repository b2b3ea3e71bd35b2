#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QWidget>

namespace quill {

// The main window's transparent colour: its pixels are not shown.
inline const QColor kMainWindowKey{160, 160, 164};
inline const QColor kMainWindowColour{41, 43, 55};

// A rounded-rectangle window region over (0, 0)-(width, height) with corner ellipses of
// `ellipse` x `ellipse` pixels.
[[nodiscard]] QRegion roundedWindowRegion(QSize size, int ellipse);

// The main window's background: the colour, the title band with its corners, the side edges and
// the bottom band, with the transparent colour's pixels made transparent. At another `ratio`
// the picture holds size x ratio device pixels (its devicePixelRatio set), from the art drawn
// at that ratio: the corners whole, the bands stretched between them edge to edge.
[[nodiscard]] QImage renderMainWindowFrame(QSize size, qreal ratio = 1);

// A plain panel that paints a colour or a top-to-bottom gradient and its caption centred in its
// font and text colour, like the skinned panels of the window (status line, header). A caption
// that does not fit ends in "…"; one that would run under a control on the panel moves beside
// it.
class TSkinPanel : public QWidget {
    Q_OBJECT
public:
    explicit TSkinPanel(QWidget* parent = nullptr);

    [[nodiscard]] QString Caption() const { return caption_; }
    void setCaption(const QString& caption);
    void setColours(const QColor& top, const QColor& bottom, const QColor& border);
    void setTextColour(const QColor& colour);
    // Adds the "&" underline look of a menu panel.
    void setUnderline(bool underline);

    // Where the caption goes: centred on the panel, or in the widest stretch beside its
    // controls when centred it would run under one.
    [[nodiscard]] QRect captionRoom() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
    QColor top_{209, 215, 226};
    QColor bottom_{209, 215, 226};
    QColor border_;
    QColor text_{Qt::black};
};

}  // namespace quill
