#pragma once

#include <QWheelEvent>

namespace quill {

// A turn of the wheel, as opposed to a sideways tilt or the start or end of a touchpad gesture,
// which carry no vertical movement; only a turn scrolls the pages.
inline bool isWheelTurn(const QWheelEvent& event) {
    const QPoint delta = event.angleDelta();
    return delta.y() != 0 || (delta.x() == 0 && event.phase() == Qt::NoScrollPhase);
}

}  // namespace quill
