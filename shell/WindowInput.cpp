// The main window's keyboard and the archives dropped onto it. Keys that the focused control
// leaves come here: Escape, Backspace and Alt+Left go back from a conversation to the list, the
// scroll keys scroll the page on view, and Ctrl+C copies the text of the bubble under the
// pointer.
#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "export/ArchiveShelf.h"
#include "export/CopyFlow.h"
#include "shell/FrmMain.h"
#include "store/QuillSMSpanel.h"

namespace quill {

namespace {

bool isBackKey(const QKeyEvent& event) {
    const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
    if (event.key() == Qt::Key_Left) return mods == Qt::AltModifier;
    return (event.key() == Qt::Key_Escape || event.key() == Qt::Key_Backspace) &&
           mods == Qt::NoModifier;
}

// The scroll action of a scroll key, or SliderNoAction.
QAbstractSlider::SliderAction scrollActionFor(const QKeyEvent& event) {
    if ((event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return QAbstractSlider::SliderNoAction;
    switch (event.key()) {
        case Qt::Key_Up:
            return QAbstractSlider::SliderSingleStepSub;
        case Qt::Key_Down:
            return QAbstractSlider::SliderSingleStepAdd;
        case Qt::Key_PageUp:
            return QAbstractSlider::SliderPageStepSub;
        case Qt::Key_PageDown:
            return QAbstractSlider::SliderPageStepAdd;
        case Qt::Key_Home:
            return QAbstractSlider::SliderToMinimum;
        case Qt::Key_End:
            return QAbstractSlider::SliderToMaximum;
        default:
            return QAbstractSlider::SliderNoAction;
    }
}

// The bubble under the mouse pointer, if any.
TQuillSMSPanel* bubbleUnderPointer() {
    for (QWidget* w = QApplication::widgetAt(QCursor::pos()); w; w = w->parentWidget())
        if (auto* bubble = qobject_cast<TQuillSMSPanel*>(w)) return bubble;
    return nullptr;
}

}  // namespace

void TFormMain::keyPressEvent(QKeyEvent* event) {
    // The copy options are answered first; the list and the pages wait behind them.
    if (copy_->CopyOptionsShown()) {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            ButtonCopyCancelClick();
            event->accept();
            return;
        }
        QWidget::keyPressEvent(event);
        return;
    }
    if (isBackKey(*event)) {
        if (conversations_ && conversations_->BackOffered()) Button1OnClick();
        event->accept();
        return;
    }
    if (const auto action = scrollActionFor(*event); action != QAbstractSlider::SliderNoAction) {
        conversations_->ScrollPageOnView(action);
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        if (TQuillSMSPanel* bubble = bubbleUnderPointer()) bubble->CopyText();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

QString TFormMain::DroppedArchive(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (path.endsWith(QStringLiteral(".orbx"), Qt::CaseInsensitive) && QFileInfo(path).isFile())
            return path;
    }
    return {};
}

// A drop is taken when it brings an archive and the window could open it now: not while a
// read-out runs, nor under the open copy options.
bool TFormMain::TakesDrop(const QMimeData* data) const {
    return !busy_.IsBusy() && !copy_->CopyOptionsShown() && !DroppedArchive(data).isEmpty();
}

void TFormMain::dragEnterEvent(QDragEnterEvent* event) {
    if (TakesDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TFormMain::dragMoveEvent(QDragMoveEvent* event) {
    if (TakesDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TFormMain::dropEvent(QDropEvent* event) {
    const QString path = DroppedArchive(event->mimeData());
    if (!TakesDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Opened once the drop has returned to the program that dragged it: the password prompt
    // may come up, and the dragging program should not wait for it.
    QTimer::singleShot(0, this, [this, path] { shelf_->OpenArchiveFile(path); });
}

}  // namespace quill
