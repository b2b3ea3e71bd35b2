#pragma once

#include <QScrollArea>
#include <QWidget>
#include <cstdlib>

namespace quill {

// Up and Down in a list of entries made of sibling widgets: the nearest shown entry of the same
// kind above (Up) or below (Down) takes the focus and is scrolled into view. False when there
// is none in that direction.
template <class Entry>
bool FocusNearestEntry(Entry* self, bool up) {
    QWidget* parent = self->parentWidget();
    if (!parent) return false;
    Entry* next = nullptr;
    for (Entry* other : parent->template findChildren<Entry*>(Qt::FindDirectChildrenOnly)) {
        if (other == self || other->isHidden() || other->focusPolicy() == Qt::NoFocus) continue;
        const bool beyond = up ? other->y() < self->y() : other->y() > self->y();
        if (beyond && (!next || std::abs(other->y() - self->y()) < std::abs(next->y() - self->y())))
            next = other;
    }
    if (!next) return false;
    next->setFocus(Qt::TabFocusReason);
    for (QWidget* w = parent; w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            area->ensureWidgetVisible(next, 0, 0);
            break;
        }
    return true;
}

}  // namespace quill
