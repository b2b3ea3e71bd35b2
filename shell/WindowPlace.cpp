#include "shell/WindowPlace.h"

#include <QStringList>
#include <algorithm>

namespace quill {

std::optional<QRect> parseWindowPlace(const QString& text) {
    const QStringList parts = text.split(u',');
    if (parts.size() != 4) return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok) return std::nullopt;
    }
    if (values[2] <= 0 || values[3] <= 0) return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

QString windowPlaceText(const QRect& place) {
    return QStringLiteral("%1,%2,%3,%4")
        .arg(place.x())
        .arg(place.y())
        .arg(place.width())
        .arg(place.height());
}

QRect placeOnScreens(const QRect& saved, const QList<QRect>& screens, const QRect& fallback,
                     QSize minimum, int titleHeight) {
    // The title band must show enough to be grabbed: a strip of it at least this big.
    constexpr int kGrip = 40;
    const QRect title(saved.x(), saved.y(), saved.width(), titleHeight);
    const QRect* home = nullptr;
    for (const QRect& screen : screens) {
        const QRect seen = screen.intersected(title);
        if (seen.width() >= kGrip && seen.height() >= std::min(titleHeight, kGrip / 2)) {
            home = &screen;
            break;
        }
    }
    const QRect area = home ? *home : fallback;
    QSize size = saved.size().boundedTo(area.size()).expandedTo(minimum);
    if (!home)
        return {area.left() + (area.width() - size.width()) / 2,
                area.top() + (area.height() - size.height()) / 2, size.width(), size.height()};
    // Pulled in where it hangs over the screen's edges, as far as its size lets it.
    const int x =
        std::clamp(saved.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    const int y =
        std::clamp(saved.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
    return {x, y, size.width(), size.height()};
}

Qt::CursorShape cursorForEdges(Qt::Edges edges) {
    if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge))
        return Qt::SizeFDiagCursor;
    if (edges == (Qt::TopEdge | Qt::RightEdge) || edges == (Qt::BottomEdge | Qt::LeftEdge))
        return Qt::SizeBDiagCursor;
    if (edges & (Qt::LeftEdge | Qt::RightEdge)) return Qt::SizeHorCursor;
    if (edges & (Qt::TopEdge | Qt::BottomEdge)) return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}

}  // namespace quill
