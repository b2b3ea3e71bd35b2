#pragma once

#include <qnamespace.h>

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

namespace quill {

// A window's place as the settings keep it, "x,y,width,height"; nothing for a text that is no
// such place (or one of no size).
[[nodiscard]] std::optional<QRect> parseWindowPlace(const QString& text);
[[nodiscard]] QString windowPlaceText(const QRect& place);

// Where a window that was at `saved` opens on screens whose available areas are `screens`:
// where it was while its title band (the top `titleHeight` pixels) is still on one of them;
// otherwise (that screen is gone) centred on `fallback`. Either way it is made to fit the
// screen it is on, but never smaller than `minimum`.
[[nodiscard]] QRect placeOnScreens(const QRect& saved, const QList<QRect>& screens,
                                   const QRect& fallback, QSize minimum, int titleHeight);

// The pointer's shape over a window's edges (or corner, two edges) that resize it.
[[nodiscard]] Qt::CursorShape cursorForEdges(Qt::Edges edges);

}  // namespace quill
