#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>

#include "widgets/SkinButtonBase.h"

namespace quill {

enum TPicPos { pLeft = 0, pTop = 1 };

// The paint states of a strip button; a plain repaint asks for Normal.
enum class StripState { Normal = 0, Pressed = 1, Disabled = 2, Hot = 3, Focused = 4 };

// Everything a strip button's look depends on besides its skin frame and size.
struct StripFace {
    QString caption;
    QFont font;
    QColor captionColor = Qt::black;
    bool enabled = true;
    QImage picture;  // null or empty: caption only
    TPicPos picPos = pTop;
    int picOffSet = 2;
    bool picTrans = false;
    QColor picTransColor = Qt::red;
    QColor buttonFace{240, 240, 240};  // the colour of a disabled picture's silhouette
};

// The skin frame (1-5) a strip button paints for a requested state: 1 normal, 2 pressed,
// 3 disabled, 4 hot, 5 focused.
int stripFrameFor(StripState requested, bool enabled, bool focused);

// A picture as a disabled control shows it: every pixel whose colour differs from the
// picture's bottom-left pixel becomes `face`.
QImage silhouette(const QImage& picture, const QColor& face);

// The whole look of a strip button of `size` painted with frame `frame` of an n-frame skin. At
// another `ratio` the buffer holds size x ratio device pixels (its devicePixelRatio set), from a
// skin drawn at that ratio, with the caption and the picture drawn at the device's pixels.
QImage renderStripButton(const QImage& skin, int frames, int frame, QSize size,
                         const StripFace& face, qreal ratio = 1);

// A push button whose look comes from a five-frame skin stretched over its size, with an
// optional picture above or left of its caption.
class TStripButton : public TSkinButtonBase {
    Q_OBJECT
public:
    TStripButton(const QString& skinName, bool focusOnPress, bool drawsPicture,
                 QWidget* parent = nullptr);

    [[nodiscard]] QString Caption() const { return caption_; }
    void setCaption(const QString& caption);
    [[nodiscard]] QImage Picture() const { return picture_; }
    void setPicture(const QImage& picture);
    // The picture is the program's art of that name, drawn at the ratio of the screen.
    void setPictureArt(const QString& name);
    [[nodiscard]] TPicPos PicPos() const { return picPos_; }
    void setPicPos(TPicPos value);
    [[nodiscard]] bool PicTrans() const { return picTrans_; }
    void setPicTrans(bool value);
    [[nodiscard]] QColor PicTransColor() const { return picTransColor_; }
    void setPicTransColor(const QColor& value);
    [[nodiscard]] int PicOffSet() const { return picOffSet_; }
    void setPicOffSet(int value);

    // Replaces the skin read from the resources (five frames side by side).
    void setSkin(const QImage& skin);
    [[nodiscard]] QImage skin() const;
    // The skin for a screen of `ratio`: the art drawn at that ratio, or the skin set.
    [[nodiscard]] QImage skinAt(qreal ratio) const;
    // The frame (1-5) of the last rendering.
    [[nodiscard]] int paintedFrame() const { return stripFrameFor(state_, isEnabled(), focused_); }

protected:
    QImage render() const override;
    void paintAs(StripState state);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString skinName_;
    QImage skinOverride_;
    bool focusOnPress_;
    bool drawsPicture_;
    QString caption_;
    QImage picture_;
    QString pictureArt_;
    TPicPos picPos_ = pTop;
    bool picTrans_ = false;
    QColor picTransColor_ = Qt::red;
    int picOffSet_ = 2;
    StripState state_ = StripState::Normal;
    bool focused_ = false;
    bool pressedInside_ = false;
    // Enter or Space went down on this button: only their release here clicks it, not one whose
    // press went to the control that had the focus before.
    bool keyPressedHere_ = false;
};

}  // namespace quill
