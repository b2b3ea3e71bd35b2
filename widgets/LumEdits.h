#pragma once

#include <QColor>
#include <QLineEdit>
#include <functional>

namespace quill {

// A flat single-line edit with its own colours: white while enabled (BackColor until the
// next enable), DisabledColor while disabled.
class TLumCustomEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TLumCustomEdit(QWidget* parent = nullptr);

    [[nodiscard]] QColor BackColor() const { return backColor_; }
    void setBackColor(const QColor& color);
    [[nodiscard]] QColor BorderColor() const { return borderColor_; }
    void setBorderColor(const QColor& color);
    [[nodiscard]] QColor DisabledColor() const { return disabledColor_; }
    void setDisabledColor(const QColor& color);

    // The colour the edit's background currently shows.
    [[nodiscard]] QColor Color() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void setBackground(const QColor& color);

    QColor backColor_ = Qt::white;
    QColor borderColor_{141, 141, 141};
    QColor disabledColor_{236, 236, 236};
};

// The edit every window uses: a one-pixel frame in BorderColor, and typed characters made
// harmless after OnKeyPress has seen them: an apostrophe becomes a double quotation mark,
// "[" and "]" become "(" and ")". Pasted text is left as it is.
class TLumSafeEdit : public TLumCustomEdit {
    Q_OBJECT
public:
    explicit TLumSafeEdit(QWidget* parent = nullptr);

    // Sees every typed character first (Enter as character 13); setting it to 0 drops it.
    std::function<void(QChar& key)> OnKeyPress;

    // The replacement applied to a typed character.
    static QChar safeCharacter(QChar typed);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quill
