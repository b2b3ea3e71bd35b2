#include "resources/Art.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>

namespace quill::art {

namespace {

// Colours of the skin. The chrome is a dark slate, the accent a clear blue; the light areas
// keep the colours the windows are laid out with.
const QColor kChrome{41, 43, 55};
const QColor kChromeTop{66, 70, 90};
const QColor kChromeEdge{22, 24, 31};
const QColor kWindowKey{160, 160, 164};  // the main window's transparent colour
const QColor kMessageArea{219, 226, 237};
const QColor kPromptBack{219, 219, 229};
const QColor kPromptEdge{150, 152, 166};
const QColor kBoxBack{248, 246, 230};
const QColor kAccentLight{92, 150, 238};
const QColor kAccent{58, 120, 216};
const QColor kAccentDark{40, 96, 196};
const QColor kAccentDeep{26, 62, 140};
const QColor kGlyphKey{255, 0, 0};
const QColor kRadioKey{255, 0, 255};

QImage canvas(int width, int height, const QColor& fill = Qt::transparent) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

QImage finished(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The art is drawn at the scale of the screen it is shown on: a piece of w x h pixels at scale
// 1 has round(w x scale) x round(h x scale) pixels, and each cell of a strip of frames is such a
// piece of its own, so the frames stay of equal whole widths at any scale.
int scaled(int units, qreal scale) {
    return std::max(1, static_cast<int>(std::lround(units * scale)));
}

// Runs `draw` with the painter's units set to the art's pixels at scale 1, over the cell of
// `w` x `h` such units whose top-left device pixel is `origin`. The cell's units are stretched
// to its whole device pixels, so its edges fall on the device pixel grid.
void inCell(QPainter& painter, QPoint origin, int w, int h, qreal scale,
            const std::function<void()>& draw) {
    painter.save();
    painter.translate(origin);
    if (scale != 1) painter.scale(qreal(scaled(w, scale)) / w, qreal(scaled(h, scale)) / h);
    draw();
    painter.restore();
}

QLinearGradient vertical(qreal top, qreal bottom, const QColor& from, const QColor& to) {
    QLinearGradient gradient(0, top, 0, bottom);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    return gradient;
}

// One state of a button face.
struct Face {
    Face(QColor top, QColor bottom, QColor border, QColor highlight = QColor(255, 255, 255, 150),
         QColor ring = QColor())
        : top(top), bottom(bottom), border(border), highlight(highlight), ring(ring) {}
    QColor top, bottom, border, highlight;
    QColor ring;  // an inner ring for the focused look; invalid for none
};

// A rounded button face filling `r` (whole pixels); 1-pixel border on the pixel grid.
void drawFace(QPainter& painter, const QRect& r, qreal radius, const Face& face) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath body;
    body.addRoundedRect(outer, radius, radius);
    painter.fillPath(body, vertical(r.top(), r.bottom() + 1, face.top, face.bottom));
    // A soft light line inside the top edge.
    QPainterPath shine;
    shine.addRoundedRect(outer.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    painter.setClipRect(QRectF(r.left(), r.top(), r.width(), r.height() / 2.0));
    painter.setPen(QPen(face.highlight, 1));
    painter.drawPath(shine);
    painter.setClipping(false);
    if (face.ring.isValid()) {
        painter.setPen(QPen(face.ring, 1));
        painter.drawPath(shine);
    }
    painter.setPen(QPen(face.border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(body);
    painter.restore();
}

// Five frames side by side: normal, pressed, disabled, hot, focused.
QImage stripSkin(int frameWidth, int frameHeight, qreal radius, const Face (&faces)[5],
                 qreal scale) {
    const int cell = scaled(frameWidth, scale);
    QImage image = canvas(cell * 5, scaled(frameHeight, scale));
    QPainter painter(&image);
    for (int k = 0; k < 5; ++k)
        inCell(painter, QPoint(k * cell, 0), frameWidth, frameHeight, scale,
               [&] { drawFace(painter, QRect(0, 0, frameWidth, frameHeight), radius, faces[k]); });
    return finished(image);
}

const Face kLightFaces[5] = {
    {{255, 255, 255}, {224, 229, 238}, {128, 140, 162}},
    {{192, 206, 230}, {218, 227, 242}, {78, 112, 178}, QColor(255, 255, 255, 60)},
    {{242, 243, 246}, {232, 234, 238}, {182, 188, 198}},
    {{255, 255, 255}, {210, 226, 250}, {74, 132, 224}},
    {{255, 255, 255},
     {224, 229, 238},
     kAccent,
     QColor(255, 255, 255, 150),
     QColor(58, 120, 216, 90)},
};

const Face kDarkFaces[5] = {
    {{88, 93, 115}, {56, 60, 76}, kChromeEdge, QColor(255, 255, 255, 45)},
    {{34, 36, 47}, {50, 53, 67}, {14, 15, 20}, QColor(255, 255, 255, 10)},
    {{60, 62, 73}, {54, 56, 66}, {38, 40, 48}, QColor(255, 255, 255, 20)},
    {{108, 115, 142}, {70, 75, 97}, kChromeEdge, QColor(255, 255, 255, 60)},
    {{88, 93, 115},
     {56, 60, 76},
     kAccentLight,
     QColor(255, 255, 255, 45),
     QColor(92, 150, 238, 80)},
};

const Face kBlueFaces[2] = {
    {kAccentLight, kAccentDark, kAccentDeep, QColor(255, 255, 255, 110)},
    {{36, 86, 180}, {56, 116, 214}, {18, 46, 110}, QColor(255, 255, 255, 30)},
};

// The iPhone-style back button: a blue face whose left end points left.
QImage backButtonSkin(qreal scale) {
    const int w = 76, h = 24, cell = scaled(w, scale);
    QImage image = canvas(cell * 2, scaled(h, scale));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int k = 0; k < 2; ++k)
        inCell(painter, QPoint(k * cell, 0), w, h, scale, [&] {
            const Face& face = kBlueFaces[k];
            const qreal x0 = 0.5, x1 = w - 0.5, top = 0.5, bottom = h - 0.5;
            const qreal mid = h / 2.0, tip = 11, r = 4;
            QPainterPath body;
            body.moveTo(x0 + 1, mid);
            body.lineTo(x0 + tip, top + 0.5);
            body.lineTo(x1 - r, top);
            body.quadTo(x1, top, x1, top + r);
            body.lineTo(x1, bottom - r);
            body.quadTo(x1, bottom, x1 - r, bottom);
            body.lineTo(x0 + tip, bottom - 0.5);
            body.closeSubpath();
            painter.fillPath(body, vertical(0, h, face.top, face.bottom));
            painter.save();
            painter.setClipRect(QRectF(0, 1, w, 1));
            painter.fillRect(QRectF(tip + 1, 1, w - tip - 3, 1), face.highlight);
            painter.restore();
            painter.setPen(QPen(face.border, 1));
            painter.drawPath(body);
        });
    return finished(image);
}

// The stretchable blue button: two 16 x 24 frames, drawn in three slices by the control.
QImage button2Skin(qreal scale) {
    const int cell = scaled(16, scale);
    QImage image = canvas(cell * 2, scaled(24, scale));
    QPainter painter(&image);
    for (int k = 0; k < 2; ++k)
        inCell(painter, QPoint(k * cell, 0), 16, 24, scale,
               [&] { drawFace(painter, QRect(0, 0, 16, 24), 4, kBlueFaces[k]); });
    return finished(image);
}

struct BoxLook {
    QColor fillTop, fillBottom, border, mark;
};

// Frames 1-6: unchecked, checked, disabled unchecked, disabled checked, hot unchecked, hot
// checked.
const BoxLook kBoxLooks[6] = {
    {{255, 255, 255}, {230, 234, 242}, {98, 112, 138}, {}},
    {{255, 255, 255}, {230, 234, 242}, {98, 112, 138}, kAccentDark},
    {{240, 240, 242}, {236, 236, 238}, {176, 180, 188}, {}},
    {{240, 240, 242}, {236, 236, 238}, {176, 180, 188}, {164, 166, 174}},
    {{255, 255, 255}, {214, 229, 252}, kAccent, {}},
    {{255, 255, 255}, {214, 229, 252}, kAccent, kAccentDark},
};

QImage checkBoxSkin(qreal scale) {
    const int cell = scaled(13, scale);
    QImage image = canvas(cell * 6, cell);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int k = 0; k < 6; ++k)
        inCell(painter, QPoint(k * cell, 0), 13, 13, scale, [&] {
            const BoxLook& look = kBoxLooks[k];
            const qreal x = 0;
            QPainterPath box;
            box.addRoundedRect(QRectF(x + 0.5, 0.5, 12, 12), 2, 2);
            painter.fillPath(box, vertical(0, 13, look.fillTop, look.fillBottom));
            painter.setPen(QPen(look.border, 1));
            painter.drawPath(box);
            if (look.mark.isValid()) {
                QPainterPath tick;
                tick.moveTo(x + 3, 6.5);
                tick.lineTo(x + 5.5, 9);
                tick.lineTo(x + 10, 3.5);
                painter.setPen(QPen(look.mark, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                painter.drawPath(tick);
            }
        });
    return finished(image);
}

// Radio glyphs on magenta: drawn smooth, then every pixel at least half covered is made solid
// over the boxes' background and the rest becomes magenta, so no pink fringe shows.
QImage radioBoxSkin(qreal scale) {
    const int cell = scaled(13, scale);
    QImage shapes = canvas(cell * 6, cell);
    {
        QPainter painter(&shapes);
        painter.setRenderHint(QPainter::Antialiasing);
        for (int k = 0; k < 6; ++k)
            inCell(painter, QPoint(k * cell, 0), 13, 13, scale, [&] {
                const BoxLook& look = kBoxLooks[k];
                const QPointF centre(6.5, 6.5);
                painter.setPen(QPen(look.border, 1));
                painter.setBrush(vertical(0, 13, look.fillTop, look.fillBottom));
                painter.drawEllipse(centre, 6, 6);
                if (look.mark.isValid()) {
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(look.mark);
                    painter.drawEllipse(centre, 2.6, 2.6);
                }
            });
    }
    QImage image = canvas(shapes.width(), shapes.height(), kRadioKey);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = QColor::fromRgba(shapes.pixel(x, y));
            if (pixel.alpha() < 128) continue;
            const qreal a = pixel.alphaF();
            image.setPixelColor(x, y,
                                QColor::fromRgbF(pixel.redF() * a + kBoxBack.redF() * (1 - a),
                                                 pixel.greenF() * a + kBoxBack.greenF() * (1 - a),
                                                 pixel.blueF() * a + kBoxBack.blueF() * (1 - a)));
        }
    }
    return finished(image);
}

// A picture drawn from rows of text: 'X' is `ink`, anything else `paper`.
// At another scale each of its pixels is a block of the device pixels whose centres it covers,
// so the blocks meet without gaps or overlaps.
QImage pixelArt(int width, int height, QPoint at, std::initializer_list<const char*> rows,
                const QColor& ink, const QColor& paper, qreal scale) {
    QImage image = canvas(scaled(width, scale), scaled(height, scale), paper);
    QPainter painter(&image);
    inCell(painter, QPoint(0, 0), width, height, scale, [&] {
        int y = at.y();
        for (const char* row : rows) {
            for (int x = 0; row[x] != '\0'; ++x)
                if (row[x] == 'X') painter.fillRect(QRectF(at.x() + x, y, 1, 1), ink);
            ++y;
        }
    });
    painter.end();
    return finished(image);
}

// Title-bar glyphs: 10 x 12 on red, an 8 x 8 mark at (1, 3), so that a glyph button of 18 x 18
// shows it centred.
QImage titleGlyph(std::initializer_list<const char*> rows, qreal scale) {
    return pixelArt(10, 12, QPoint(1, 3), rows, QColor(236, 239, 246), kGlyphKey, scale);
}

// The list entry's pressed background: a blue gradient with a light top line.
// Columns one pixel wide (stretched sideways where they are used) keep that width at any scale.
QImage column(int height, qreal scale, const QColor& fill,
              const std::function<void(QPainter&)>& draw) {
    QImage image = canvas(1, scaled(height, scale), fill);
    QPainter painter(&image);
    painter.save();
    if (scale != 1) painter.scale(1, qreal(image.height()) / height);
    draw(painter);
    painter.restore();
    painter.end();
    return finished(image);
}

QImage indexBackClick(qreal scale) {
    return column(66, scale, Qt::transparent, [](QPainter& painter) {
        painter.fillRect(QRect(0, 0, 1, 66), vertical(0, 66, kAccentLight, kAccentDark));
        painter.fillRect(QRect(0, 0, 1, 1), QColor(132, 178, 246));
    });
}

// A right-pointing chevron of 7 x 12. `background` gives the colour behind each row of it.
// `background` is asked for device rows.
QImage chevron(const QColor& ink, const std::function<QColor(int)>& background, qreal scale) {
    QImage image = canvas(scaled(7, scale), scaled(12, scale));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, background(y));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    inCell(painter, QPoint(0, 0), 7, 12, scale, [&] {
        QPainterPath path;
        path.moveTo(1.5, 1.5);
        path.lineTo(5.5, 6);
        path.lineTo(1.5, 10.5);
        painter.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
    });
    painter.end();
    return finished(image);
}

// A chat bubble of 48 x 30 on the message area's colour; the tail at the lower left for a
// received message, at the lower right for a sent one. The slices the bubble is cut into are
// plain in the rows and columns that get stretched.
QImage bubble(bool sent, qreal scale) {
    QImage image = canvas(scaled(48, scale), scaled(30, scale), kMessageArea);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (scale != 1) painter.scale(qreal(image.width()) / 48, qreal(image.height()) / 30);
    // Received messages are light grey, sent ones green.
    const QColor fill = sent ? QColor(150, 222, 120) : QColor(238, 239, 242);
    const QColor border = sent ? QColor(86, 164, 66) : QColor(168, 174, 186);
    const QColor shine = sent ? QColor(196, 240, 172) : QColor(250, 250, 252);
    const qreal left = sent ? 1.5 : 5.5, right = sent ? 42.5 : 46.5;
    const qreal top = 0.5, bottom = 27.5, r = 10;
    QPainterPath body;
    body.addRoundedRect(QRectF(left, top, right - left, bottom - top), r, r);
    QPainterPath tail;
    if (sent) {
        tail.moveTo(right - 9, bottom - 6);
        tail.cubicTo(right - 4, bottom - 2, right + 1, bottom, 47, 29.5);
        tail.cubicTo(right - 2, 29.5, right - 8, bottom + 1, right - 14, bottom - 0.5);
    } else {
        tail.moveTo(left + 9, bottom - 6);
        tail.cubicTo(left + 4, bottom - 2, left - 1, bottom, 0.5, 29.5);
        tail.cubicTo(left + 2, 29.5, left + 8, bottom + 1, left + 14, bottom - 0.5);
    }
    const QPainterPath shape = body.united(tail).simplified();
    painter.fillPath(shape, fill);
    painter.save();
    painter.setClipRect(QRectF(0, 0, 48, 6));
    painter.fillPath(shape, vertical(0, 6, shine, fill));
    painter.restore();
    painter.setPen(QPen(border, 1));
    painter.drawPath(shape);
    painter.end();
    return finished(image);
}

// Three 14 x 14 images side by side: the glyph grey, white on blue, white on dark blue.
QImage rowButtonImages(const std::function<void(QPainter&, const QColor&)>& glyph, qreal scale) {
    const int cell = scaled(14, scale);
    QImage image = canvas(cell * 3, cell);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor grey(112, 120, 136);
    // The grey glyph's brush stays set for the faces drawn after it, which fill their light
    // line with it.
    if (scale != 1) painter.scale(qreal(cell) / 14, qreal(cell) / 14);
    glyph(painter, grey);
    painter.resetTransform();
    const Face faces[2] = {{kAccentLight, kAccentDark, kAccentDeep},
                           {{30, 72, 156}, {22, 54, 124}, {12, 32, 80}}};
    for (int k = 0; k < 2; ++k)
        inCell(painter, QPoint(cell * (k + 1), 0), 14, 14, scale, [&] {
            drawFace(painter, QRect(0, 0, 14, 14), 3, faces[k]);
            glyph(painter, Qt::white);
        });
    return finished(image);
}

void ejectGlyph(QPainter& painter, const QColor& ink) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawPolygon(QPolygonF({QPointF(7, 2.5), QPointF(11, 7.5), QPointF(3, 7.5)}));
    painter.drawRect(QRectF(3, 9, 8, 2));
}

void playGlyph(QPainter& painter, const QColor& ink) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawPolygon(QPolygonF({QPointF(5, 3), QPointF(10.5, 7), QPointF(5, 11)}));
}

// The two 16 x 16 row icons side by side: a phone and an archive box.
QImage rowIcons(qreal scale) {
    const int cell = scaled(16, scale);
    QImage image = canvas(cell * 2, cell);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    inCell(painter, QPoint(0, 0), 16, 16, scale, [&] {
        // Phone.
        painter.setPen(QPen(QColor(30, 32, 40), 1));
        painter.setBrush(vertical(0, 16, QColor(84, 88, 104), QColor(44, 47, 58)));
        painter.drawRoundedRect(QRectF(3.5, 0.5, 9, 15), 2.2, 2.2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(vertical(2, 12, QColor(132, 186, 255), QColor(52, 108, 206)));
        painter.drawRect(QRectF(5, 2.5, 6, 9.5));
        painter.setBrush(QColor(170, 176, 190));
        painter.drawEllipse(QPointF(8, 13.7), 1, 1);
    });
    inCell(painter, QPoint(cell, 0), 16, 16, scale, [&] {
        // Archive: a box with a lid and a label slot.
        painter.setPen(QPen(QColor(142, 96, 28), 1));
        painter.setBrush(vertical(5, 15, QColor(250, 208, 112), QColor(226, 164, 60)));
        painter.drawRoundedRect(QRectF(1.5, 5.5, 13, 9), 1.5, 1.5);
        painter.setBrush(vertical(2, 6, QColor(255, 226, 150), QColor(238, 186, 84)));
        painter.drawRoundedRect(QRectF(0.5, 2.5, 15, 3.5), 1.2, 1.2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(120, 78, 20));
        painter.drawRoundedRect(QRectF(5.5, 8, 5, 2), 0.8, 0.8);
    });
    painter.end();
    return finished(image);
}

// Whether pixel (x, y) of a corner piece lies inside the window's rounded outline, whose
// corner circle has radius 12.5 (at scale 1) and its centre at `centre`.
bool insideOutline(int x, int y, QPointF centre, bool left, bool top, qreal radius) {
    const qreal px = x + 0.5, py = y + 0.5;
    const bool cornerZone =
        (left ? px < centre.x() : px > centre.x()) && (top ? py < centre.y() : py > centre.y());
    if (!cornerZone) return true;
    return std::hypot(px - centre.x(), py - centre.y()) <= radius;
}

// A band of the window frame: `column` gives its colours top to bottom; the corner pieces are
// 16 wide, show the window's transparent colour outside the rounded outline and draw `edge`
// along the outline's inner side.
// At another scale the outline is that much larger and its edge stays one device pixel wide.
QImage frameBand(const QImage& column, int corner /*0 none, 1 left, 2 right*/, bool top,
                 qreal scale, const QColor& edge = kChromeEdge) {
    const int width = scaled(16, scale);
    const qreal radius = 12.5 * scale;
    QImage image = canvas(width, column.height());
    const QPointF centre(corner == 1 ? radius : width - radius,
                         top ? radius : column.height() - radius);
    auto inside = [&](int x, int y) {
        if (x < 0 || x >= width || y < 0 || y >= column.height()) return false;
        return corner == 0 || insideOutline(x, y, centre, corner == 1, top, radius);
    };
    for (int y = 0; y < column.height(); ++y) {
        for (int x = 0; x < width; ++x) {
            QColor colour = column.pixelColor(0, y);
            if (!inside(x, y)) {
                colour = kWindowKey;
            } else if (corner != 0) {
                const bool outerSide = corner == 1 ? !inside(x - 1, y) : !inside(x + 1, y);
                const bool outerEnd =
                    top ? !inside(x, y - 1) && y > 0 : !inside(x, y + 1) && y < column.height() - 1;
                if (outerSide || outerEnd) colour = edge;
            }
            image.setPixelColor(x, y, colour);
        }
    }
    return finished(image);
}

QImage titleColumn(int height, qreal scale) {
    return column(height, scale, Qt::transparent, [height](QPainter& painter) {
        painter.fillRect(QRect(0, 0, 1, height), vertical(0, height, kChromeTop, kChrome));
        painter.fillRect(QRect(0, 0, 1, 1), kChromeEdge);
        painter.fillRect(QRect(0, 1, 1, 1), QColor(104, 110, 134));
        painter.fillRect(QRect(0, height - 1, 1, 1), QColor(30, 32, 41));
    });
}

QImage bottomColumn(int height, qreal scale) {
    return column(height, scale, Qt::transparent, [height](QPainter& painter) {
        painter.fillRect(QRect(0, 0, 1, height), vertical(0, height, kChrome, QColor(32, 34, 44)));
        painter.fillRect(QRect(0, height - 1, 1, 1), kChromeEdge);
    });
}

// The side edges are one row, stretched down the window; their dark edge is one device pixel.
QImage sideEdge(bool left, qreal scale) {
    QImage image = canvas(scaled(6, scale), 1, kChrome);
    image.setPixelColor(left ? 0 : image.width() - 1, 0, kChromeEdge);
    return finished(image);
}

// The rounded top corners of the "File" tab, a light tab on the dark chrome.
QImage tabCorner(bool left, qreal scale) {
    QImage image = canvas(scaled(4, scale), scaled(22, scale), kChrome);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    inCell(painter, QPoint(0, 0), 4, 22, scale, [&] {
        QPainterPath tab;
        tab.addRoundedRect(QRectF(left ? 0 : -8, 0, 12, 30), 4, 4);
        painter.fillPath(tab, QColor(209, 215, 226));
    });
    painter.end();
    return finished(image);
}

// The caps either side of the website button: a short groove in the bottom bar.
QImage websiteCap(bool left, qreal scale) {
    QImage image = canvas(scaled(4, scale), scaled(29, scale), kChrome);
    QPainter painter(&image);
    inCell(painter, QPoint(0, 0), 4, 29, scale, [&] {
        const int x = left ? 1 : 2;
        painter.fillRect(QRect(x, 5, 1, 19), vertical(5, 24, kChrome, QColor(24, 26, 33)));
        painter.fillRect(QRect(x + 1, 5, 1, 19), vertical(5, 24, kChrome, QColor(70, 74, 92)));
    });
    painter.end();
    return finished(image);
}

}  // namespace

std::vector<ArtPiece> drawAllArt(qreal scale) {
    std::vector<ArtPiece> art;
    auto add = [&art](const char* name, const QImage& image) {
        art.push_back({QString::fromLatin1(name), image});
    };
    const qreal s = scale;

    // Control skins.
    add("QVTBUTTONLIST", stripSkin(16, 16, 3, kLightFaces, s));
    add("QVTBUTTONSMALL", stripSkin(25, 22, 4, kDarkFaces, s));
    add("XPBUTTONSMALL", stripSkin(16, 19, 3, kLightFaces, s));
    add("QVTBUTTON", stripSkin(16, 29, 4, kLightFaces, s));
    add("BUTTON1", backButtonSkin(s));
    add("BUTTON2", button2Skin(s));
    add("XPCHECKBOX", checkBoxSkin(s));
    add("XPRADIOBOX", radioBoxSkin(s));

    // Title-bar glyphs, red where transparent.
    add("GLYPHMINIMIZE", titleGlyph({"........", "........", "........", "........", "........",
                                     "........", "XXXXXXXX", "XXXXXXXX"},
                                    s));
    add("GLYPHHELP", titleGlyph({"..XXXX..", ".XX..XX.", ".....XX.", "....XX..", "...XX...",
                                 "...XX...", "........", "...XX..."},
                                s));
    add("GLYPHCLOSE", titleGlyph({"XX....XX", "XXX..XXX", ".XXXXXX.", "..XXXX..", "..XXXX..",
                                  ".XXXXXX.", "XXX..XXX", "XX....XX"},
                                 s));

    // Conversation list entries.
    const QImage clickBack = indexBackClick(s);
    add("INDEXBACKCLICK", clickBack);
    add("INDEXBACKNORMAL", column(60, s, QColor(247, 247, 247), [](QPainter& painter) {
            painter.fillRect(QRect(0, 59, 1, 1), QColor(226, 228, 232));
        }));
    add("INDEXARROWNORMAL",
        chevron(
            QColor(160, 163, 170), [](int) { return QColor(247, 247, 247); }, s));
    // The pressed chevron sits on rows 24-35 of the 66-row gradient stretched over the entry's 60
    // rows; at another scale on the rows of the device pixels they become.
    const int entryRows = scaled(60, s), arrowTop = scaled(24, s);
    add("INDEXARROWCLICK", chevron(
                               Qt::white,
                               [&](int y) {
                                   return clickBack.pixelColor(
                                       0, (arrowTop + y) * clickBack.height() / entryRows);
                               },
                               s));

    // Message bubbles.
    add("PANELIN", bubble(false, s));
    add("PANELOUT", bubble(true, s));

    // Device and archive list.
    add("PANELTVSHOWING", column(20, s, Qt::transparent, [](QPainter& painter) {
            painter.fillRect(QRect(0, 0, 1, 20),
                             vertical(0, 20, QColor(100, 156, 240), kAccentDark));
            painter.fillRect(QRect(0, 0, 1, 1), QColor(140, 184, 248));
            painter.fillRect(QRect(0, 19, 1, 1), kAccentDeep);
        }));
    add("IMAGELISTPANEL", rowIcons(s));
    add("IMAGELISTIPHONEPANELR", rowButtonImages(ejectGlyph, s));
    add("IMAGELISTORBXPANELR", rowButtonImages(playGlyph, s));

    // Main window frame.
    const QImage title = titleColumn(42, s);
    add("FRAMETOP", title);
    add("FRAMETOPLEFT", frameBand(title, 1, true, s));
    add("FRAMETOPRIGHT", frameBand(title, 2, true, s));
    add("FRAMELEFT", sideEdge(true, s));
    add("FRAMERIGHT", sideEdge(false, s));
    const QImage bottom = bottomColumn(18, s);
    add("FRAMEBOTTOM", bottom);
    add("FRAMEBOTTOMLEFT", frameBand(bottom, 1, false, s));
    add("FRAMEBOTTOMRIGHT", frameBand(bottom, 2, false, s));
    add("SELECTLEFT", tabCorner(true, s));
    add("SELECTRIGHT", tabCorner(false, s));
    add("WEBSITELEFT", websiteCap(true, s));
    add("WEBSITERIGHT", websiteCap(false, s));

    // Password prompt frame: a shorter title bar over the prompt's light body.
    const QImage promptTitle = titleColumn(30, s);
    add("PROMPTTOP", promptTitle);
    add("PROMPTTOPLEFT", frameBand(promptTitle, 1, true, s));
    add("PROMPTTOPRIGHT", frameBand(promptTitle, 2, true, s));
    add("PROMPTEDGE", finished(canvas(1, 1, kPromptEdge)));
    const QImage promptBottomColumn = column(16, s, kPromptBack, [](QPainter& painter) {
        painter.fillRect(QRect(0, 15, 1, 1), kPromptEdge);
    });
    add("PROMPTBOTTOM", promptBottomColumn);
    add("PROMPTBOTTOMLEFT", frameBand(promptBottomColumn, 1, false, s, kPromptEdge));
    add("PROMPTBOTTOMRIGHT", frameBand(promptBottomColumn, 2, false, s, kPromptEdge));
    return art;
}

// The tile both icons stand on, in a 48-unit square.
void iconTile(QPainter& painter) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(kChrome);
    painter.drawRoundedRect(QRectF(2, 2, 44, 44), 8, 8);
}

QImage applicationIcon(int size) {
    QImage icon = canvas(size, size);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 48.0, size / 48.0);
    iconTile(painter);
    // The phone, lower left, with its screen in the accent's blue.
    painter.setPen(QPen(QColor(209, 215, 226), 1.5));
    painter.setBrush(kChromeEdge);
    painter.drawRoundedRect(QRectF(8, 14, 18, 28), 3.5, 3.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(vertical(17, 36, kAccentLight, kAccentDeep));
    painter.drawRect(QRectF(10.5, 17.5, 13, 18));
    painter.setBrush(QColor(209, 215, 226));
    painter.drawEllipse(QPointF(17, 38.8), 1.4, 1.4);
    // The speech bubble coming out of it, upper right, with its three dots.
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(18, 6, 24, 17), 6, 6);
    bubble.moveTo(24, 21);
    bubble.lineTo(20, 28);
    bubble.lineTo(30, 22);
    painter.setPen(QPen(kChrome, 1.5));
    painter.setBrush(QColor(245, 255, 91));
    painter.drawPath(bubble.simplified());
    painter.setPen(Qt::NoPen);
    painter.setBrush(kChrome);
    for (int dot = 0; dot < 3; ++dot)
        painter.drawEllipse(QPointF(24 + 6 * dot, 14.5), 1.9, 1.9);
    painter.end();
    return finished(icon);
}

QImage archiveIcon(int size) {
    QImage icon = canvas(size, size);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 48.0, size / 48.0);
    iconTile(painter);
    // A yellow speech bubble and a padlock.
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(7, 8, 30, 20), 7, 7);
    bubble.moveTo(13, 26);
    bubble.lineTo(11, 34);
    bubble.lineTo(21, 27);
    painter.setBrush(QColor(245, 255, 91));
    painter.drawPath(bubble.simplified());
    painter.setBrush(kChrome);
    for (int dot = 0; dot < 3; ++dot)
        painter.drawEllipse(QPointF(15 + 7 * dot, 18), 2.2, 2.2);
    painter.setPen(QPen(QColor(209, 215, 226), 2.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(29, 25, 10, 11), 0, 180 * 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(209, 215, 226));
    painter.drawRoundedRect(QRectF(27, 30, 14, 11), 2, 2);
    painter.end();
    return finished(icon);
}

std::vector<ArtPiece> drawAllIcons() {
    std::vector<ArtPiece> icons;
    for (const int size : kIconSizes) {
        icons.push_back({QStringLiteral("quillsms-%1").arg(size), applicationIcon(size)});
        icons.push_back({QStringLiteral("application-x-qsmsorbx-%1").arg(size), archiveIcon(size)});
    }
    return icons;
}

}  // namespace quill::art
