#pragma once

#include <QImage>
#include <QKeySequence>
#include <QWidget>

namespace quill {

// What the skinned push buttons share: the click with the window's modal result, the
// accelerator of the caption, and the dialog keys (Enter for the default button, Escape for
// the cancel button). Subclasses render their look into `buffer_`; paintEvent copies it. The
// buffer holds the screen's device pixels (devicePixelRatio of the widget): it is rendered anew
// when the widget is painted on a screen of another ratio.
class TSkinButtonBase : public QWidget {
    Q_OBJECT
public:
    explicit TSkinButtonBase(QWidget* parent = nullptr);

    [[nodiscard]] int ModalResult() const { return modalResult_; }
    void setModalResult(int value) { modalResult_ = value; }
    [[nodiscard]] bool Default() const { return default_; }
    void setDefault(bool value);
    [[nodiscard]] bool Cancel() const { return cancel_; }
    void setCancel(bool value);
    [[nodiscard]] bool defaultActive() const { return defaultActive_; }

    // The image last rendered; what the control shows.
    [[nodiscard]] const QImage& buffer() const { return buffer_; }

    // Sets the parent window's modal result, then raises clicked().
    void click();

signals:
    void clicked();

protected:
    // Renders the current state into buffer_ and schedules the one-piece copy.
    virtual QImage render() const { return {}; }
    // The device pixels per pixel the look is rendered at: the screen's, where the widget is.
    [[nodiscard]] qreal paintRatio() const { return devicePixelRatioF(); }
    void refresh();
    // Text whose "&" letter is the accelerator; empty for none.
    void setAcceleratorText(const QString& text);
    // Called when the accelerator is typed and the control is enabled.
    virtual void acceleratorPressed() { click(); }
    // Whether Enter clicks this button, given the widget that now holds the focus.
    virtual bool defaultActiveFor(QWidget* focused) const;

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void regrabDialogKeys();
    void renderBuffer();
    bool canTakeFocus() const;

    QImage buffer_;
    int modalResult_ = 0;
    bool default_ = false;
    bool cancel_ = false;
    bool defaultActive_ = false;
    int acceleratorId_ = 0;
    QList<int> dialogKeyIds_;
};

// Sets the modal result of the window that holds `control`; a dialog with a non-zero result
// closes with it, as a modal form does.
void setWindowModalResult(QWidget* control, int modalResult);

}  // namespace quill
