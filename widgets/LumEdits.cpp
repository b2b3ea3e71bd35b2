/*
 * Two flat line edits: a base that paints its background through the palette's Base colour, and a
 * derived edit that draws a one-pixel border and filters typed printable characters. A typed key
 * passes first through the OnKeyPress callback, then through safeCharacter. It reaches QLineEdit
 * either as the original event or as a copy carrying the replacement character.
 */
#include "widgets/LumEdits.h"

#include <QKeyEvent>
#include <QPainter>

namespace quill {

TLumCustomEdit::TLumCustomEdit(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setBackground(isEnabled() ? backColor_ : disabledColor_);
}

void TLumCustomEdit::setBackColor(const QColor& color) {
    backColor_ = color;
    if (isEnabled()) setBackground(color);
}

void TLumCustomEdit::setBorderColor(const QColor& color) {
    borderColor_ = color;
    update();
}

void TLumCustomEdit::setDisabledColor(const QColor& color) {
    disabledColor_ = color;
    if (!isEnabled()) setBackground(color);
}

QColor TLumCustomEdit::Color() const {
    return palette().color(QPalette::Active, QPalette::Base);
}

// Sets Base in the active, inactive and disabled groups alike, so the background does not change
// with window activation; Color() reads the active one.
void TLumCustomEdit::setBackground(const QColor& color) {
    QPalette colours = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        colours.setColor(group, QPalette::Base, color);
    setPalette(colours);
    update();
}

void TLumCustomEdit::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        setBackground(isEnabled() ? QColor(Qt::white) : disabledColor_);
}

TLumSafeEdit::TLumSafeEdit(QWidget* parent) : TLumCustomEdit(parent) {
    setTextMargins(2, 1, 2, 1);
}

QChar TLumSafeEdit::safeCharacter(QChar typed) {
    switch (typed.unicode()) {
        case u'\'':
            return u'"';
        case u'[':
            return u'(';
        case u']':
            return u')';
        default:
            return typed;
    }
}

void TLumSafeEdit::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const QString text = event->text();
    // Keys whose text is not exactly one printable character, such as arrows or Backspace, bypass
    // both the callback and the replacement.
    if (!enter && (text.size() != 1 || !text[0].isPrint())) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    QChar key = enter ? QChar(13) : text[0];
    if (OnKeyPress) OnKeyPress(key);
    if (key.isNull()) return;
    if (enter) {
        // Enter is passed on only if the callback left it as 13; any other value swallows it.
        if (key == QChar(13)) QLineEdit::keyPressEvent(event);
        return;
    }
    const QChar safe = safeCharacter(key);
    // The comparison is with the originally typed character, so a change made by the callback also
    // goes through the replaced event; an apostrophe becomes a double quotation mark this way.
    if (safe == text[0]) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    QKeyEvent replaced(event->type(), event->key(), event->modifiers(), QString(safe),
                       event->isAutoRepeat(), static_cast<ushort>(event->count()));
    QLineEdit::keyPressEvent(&replaced);
}

void TLumSafeEdit::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    painter.setPen(BorderColor());
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace quill
