#pragma once

#include <QEvent>
#include <QRect>
#include <QWidget>

namespace quill {

// Whether any part of the widget lies inside every one of its ancestors up to the window, that
// is, in view of its scroll box.
[[nodiscard]] inline bool isInView(const QWidget& widget) {
    QRect area = widget.rect();
    for (const QWidget* w = &widget; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
        area.translate(w->pos());
        area &= w->parentWidget()->rect();
        if (area.isEmpty()) return false;
    }
    return true;
}

// A widget that is shown asks to be painted by a posted request. The window's repaint weighs
// every such request against all the later siblings of the widget, so a list of thousands of
// entries or bubbles shown at once would take seconds to paint. The request of a widget that is
// out of view can go: it has nothing to paint, and scrolling it into view paints it.
[[nodiscard]] inline bool isIdleRepaintRequest(const QWidget& widget, const QEvent& event) {
    return event.type() == QEvent::UpdateLater && !isInView(widget);
}

}  // namespace quill
