/*
 * Base behaviour for the skinned push buttons: a click sets the window's modal result, and grabbed
 * shortcuts drive the accelerator and the dialog keys. Setting Default or Cancel regrabs Return,
 * keypad Enter and Escape, and defaultActive_ is recomputed through defaultActiveFor on each focus
 * move within the window. The look is rendered into buffer_ by the virtual render(), with the
 * focus frame inverted over it. This happens on focus, resize, font and palette changes;
 * paintEvent only copies the buffer.
 */
#include "widgets/SkinButtonBase.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QShortcutEvent>

#include "widgets/FocusFrame.h"
#include "widgets/SkinArt.h"

namespace quill {

void setWindowModalResult(QWidget* control, int modalResult) {
    QWidget* window = control->window();
    // A top-level control has no separate window to report to.
    if (window == control) return;
    window->setProperty("ModalResult", modalResult);
    if (auto* dialog = qobject_cast<QDialog*>(window); dialog && modalResult != 0)
        dialog->done(modalResult);
}

TSkinButtonBase::TSkinButtonBase(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // The default-active flag follows every focus move inside this control's window.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && now->window() == window()) defaultActive_ = defaultActiveFor(now);
    });
}

void TSkinButtonBase::setDefault(bool value) {
    default_ = value;
    // Recomputed at once, since no focus move may follow to update it.
    defaultActive_ = defaultActiveFor(QApplication::focusWidget());
    regrabDialogKeys();
}

void TSkinButtonBase::setCancel(bool value) {
    cancel_ = value;
    regrabDialogKeys();
}

bool TSkinButtonBase::defaultActiveFor(QWidget*) const {
    return default_;
}

void TSkinButtonBase::click() {
    // A parentless button is its own window, so for it only the signal is raised.
    if (parentWidget()) setWindowModalResult(this, modalResult_);
    emit clicked();
}

void TSkinButtonBase::refresh() {
    renderBuffer();
    update();
}

void TSkinButtonBase::renderBuffer() {
    buffer_ = render();
    // A focused button shows the kit's dotted frame inside its edges, in the buffer it copies;
    // its dots are device pixels.
    if (hasFocus() && isEnabled() && !buffer_.isNull()) {
        const qreal ratio = buffer_.devicePixelRatio();
        const QRect f = focusFrameFor(size());
        // Each edge is converted separately, and the right and bottom go through the next pixel
        // minus one. At ratio 2, logical columns 3..20 become device columns 6..41, which covers
        // every device pixel of them.
        invertDottedFrame(buffer_,
                          QRect(QPoint(devicePixels(f.left(), ratio), devicePixels(f.top(), ratio)),
                                QPoint(devicePixels(f.right() + 1, ratio) - 1,
                                       devicePixels(f.bottom() + 1, ratio) - 1)));
    }
}

void TSkinButtonBase::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    refresh();
}

void TSkinButtonBase::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    refresh();
}

void TSkinButtonBase::setAcceleratorText(const QString& text) {
    if (acceleratorId_ != 0) releaseShortcut(acceleratorId_);
    acceleratorId_ = 0;
    const QKeySequence mnemonic = QKeySequence::mnemonic(text);
    if (!mnemonic.isEmpty()) acceleratorId_ = grabShortcut(mnemonic);
}

void TSkinButtonBase::regrabDialogKeys() {
    // The old grabs are released first, so turning Default or Cancel on and off leaves each key
    // grabbed at most once.
    for (int id : dialogKeyIds_)
        releaseShortcut(id);
    dialogKeyIds_.clear();
    if (default_) {
        dialogKeyIds_ << grabShortcut(QKeySequence(Qt::Key_Return));
        dialogKeyIds_ << grabShortcut(QKeySequence(Qt::Key_Enter | Qt::KeypadModifier));
    }
    if (cancel_) dialogKeyIds_ << grabShortcut(QKeySequence(Qt::Key_Escape));
}

bool TSkinButtonBase::canTakeFocus() const {
    return isEnabled() && isVisible() && focusPolicy() != Qt::NoFocus;
}

bool TSkinButtonBase::event(QEvent* event) {
    if (event->type() == QEvent::Shortcut) {
        auto* shortcut = static_cast<QShortcutEvent*>(event);
        if (shortcut->shortcutId() == acceleratorId_) {
            if (isEnabled()) acceleratorPressed();
            // The accelerator event is consumed even when the button is disabled.
            return true;
        }
        if (dialogKeyIds_.contains(shortcut->shortcutId())) {
            const bool escape = shortcut->key() == QKeySequence(Qt::Key_Escape);
            // Escape clicks only a cancel button and Enter only one whose defaultActive_ is set;
            // neither clicks a hidden, disabled or unfocusable button.
            if (canTakeFocus() && (escape ? cancel_ : defaultActive_)) click();
            return true;
        }
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // A focused button takes Enter and Space itself rather than the default button.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
             key->key() == Qt::Key_Space)) {
            // Accepting the override makes Qt deliver the key as an ordinary key press to this
            // focused widget, instead of triggering a grabbed Return or Enter shortcut.
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void TSkinButtonBase::paintEvent(QPaintEvent*) {
    // Moved to a screen of another ratio, the look is rendered for it.
    if (!buffer_.isNull() && buffer_.devicePixelRatio() != paintRatio()) renderBuffer();
    QPainter painter(this);
    painter.drawImage(0, 0, buffer_);
}

void TSkinButtonBase::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

void TSkinButtonBase::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Font and palette feed render(), so the buffer is rebuilt when either changes.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) refresh();
}

}  // namespace quill
