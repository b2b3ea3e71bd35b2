// Two windows assembled from the skin's pieces, to judge whether they read as one skin. They
// only place pictures and controls where the windows put them; they are not the windows.
#include <QPainter>
#include <QPainterPath>

#include "tools/gallery/Sheets.h"
#include "widgets/Button1.h"
#include "widgets/Button2.h"
#include "widgets/LumEdits.h"
#include "widgets/SkinArt.h"
#include "widgets/SkinFonts.h"
#include "widgets/SkinGeometry.h"
#include "widgets/StripButton.h"

namespace quill::gallery {

namespace {

void stretched(QPainter& painter, const QString& name, const QRect& target) {
    painter.drawImage(target, loadArt(name));
}

QImage glyphButton(const QString& glyph, int frame = 1) {
    StripFace face;
    face.picture = loadArt(glyph);
    face.picTrans = true;
    face.picTransColor = kGlyphTransparent;
    face.font = defaultControlFont();
    return renderStripButton(loadArt("QVTBUTTONSMALL"), 5, frame, QSize(18, 18), face);
}

QImage stripButton(const QString& skin, QSize size, const QString& caption, int frame = 1) {
    StripFace face;
    face.caption = caption;
    face.font = defaultControlFont();
    return renderStripButton(loadArt(skin), 5, frame, size, face);
}

// The frame of a window: title band, sides and bottom band, then the rounded outline.
void drawFrame(QPainter& painter, QSize size, const QString& prefix, int titleHeight,
               int bottomHeight) {
    const int w = size.width(), h = size.height();
    const bool main = prefix == "FRAME";
    painter.drawImage(0, 0, loadArt(prefix + "TOPLEFT"));
    stretched(painter, prefix + "TOP", QRect(16, 0, w - 32, titleHeight));
    painter.drawImage(w - 16, 0, loadArt(prefix + "TOPRIGHT"));
    if (main) {
        stretched(painter, "FRAMELEFT", QRect(0, titleHeight, 6, h - titleHeight - bottomHeight));
        stretched(painter, "FRAMERIGHT",
                  QRect(w - 6, titleHeight, 6, h - titleHeight - bottomHeight));
    } else {
        stretched(painter, "PROMPTEDGE", QRect(0, titleHeight, 1, h - titleHeight - bottomHeight));
        stretched(painter, "PROMPTEDGE",
                  QRect(w - 1, titleHeight, 1, h - titleHeight - bottomHeight));
    }
    painter.drawImage(0, h - bottomHeight, loadArt(prefix + "BOTTOMLEFT"));
    stretched(painter, prefix + "BOTTOM", QRect(16, h - bottomHeight, w - 32, bottomHeight));
    painter.drawImage(w - 16, h - bottomHeight, loadArt(prefix + "BOTTOMRIGHT"));
}

// What the window's colour key and rounded region leave visible.
QImage cutOut(const QImage& window) {
    QImage shaped = window.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = qRgb(160, 160, 164);
    for (int y = 0; y < shaped.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(shaped.scanLine(y));
        for (int x = 0; x < shaped.width(); ++x)
            if ((line[x] | 0xFF000000) == key) line[x] = 0;
    }
    return shaped;
}

void drawListEntry(QPainter& painter, QPoint at, bool pressed, const QString& name,
                   const QString& preview, const QString& date) {
    const QImage back = loadArt(pressed ? "INDEXBACKCLICK" : "INDEXBACKNORMAL");
    QImage entry(462, 60, QImage::Format_ARGB32);
    stretchCopy(entry, {0, 462}, {0, 60}, back, {0, 1}, {0, back.height()});
    QPainter p(&entry);
    p.drawImage(445, 24, loadArt(pressed ? "INDEXARROWCLICK" : "INDEXARROWNORMAL"));
    p.setFont(skinFont("MS Sans Serif", 10, true));
    p.setPen(pressed ? Qt::white : Qt::black);
    p.drawText(QRect(5, 5, 195, 15), Qt::TextWordWrap, name);
    p.setFont(skinFont("MS Sans Serif", 11, true));
    p.setPen(pressed ? QColor(Qt::white) : QColor(139, 139, 139));
    p.drawText(QRect(5, 20, 415, 40), Qt::TextWordWrap, preview);
    p.setFont(skinFont("MS Sans Serif", 13, true));
    p.setPen(pressed ? QColor(Qt::white) : QColor(120, 163, 229));
    p.drawText(QRect(100, 5, 320, 15), Qt::AlignRight | Qt::TextWordWrap, date);
    p.end();
    painter.drawImage(at, entry);
}

// A message bubble cut from its nine slices, the way the message view lays it out.
int drawBubble(QPainter& painter, int top, bool sent, const QString& text, const QString& date) {
    const QFont font = skinFont("Arial", 12, true);
    const QRect measured =
        QFontMetrics(font).boundingRect(QRect(0, 0, 300, 2000), Qt::TextWordWrap, text);
    const int tw = measured.width(), th = measured.height();
    const int f = date.isEmpty() ? 0 : 16;
    const int H = th + 15 + f;
    QImage buffer(482, H, QImage::Format_ARGB32);
    buffer.fill(QColor(219, 226, 237));
    const QImage skin = loadArt(sent ? "PANELOUT" : "PANELIN");
    const int xs[4] = {0, 22, 26, 48}, ys[4] = {0, 13, 15, 30};
    int dx[4], dy[4] = {f, f + 13, H - 15, H};
    if (sent) {
        dx[0] = 432 - tw, dx[1] = 454 - tw, dx[2] = 432, dx[3] = 454;
    } else {
        dx[0] = 0, dx[1] = 22, dx[2] = tw + 16, dx[3] = tw + 38;
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            stretchCopy(buffer, {dx[c], dx[c + 1] - dx[c]}, {dy[r], dy[r + 1] - dy[r]}, skin,
                        {xs[c], xs[c + 1] - xs[c]}, {ys[r], ys[r + 1] - ys[r]});
    QPainter p(&buffer);
    if (f > 0) {
        p.setFont(font);
        p.setPen(QColor(128, 128, 128));
        p.drawText(QRect(0, 0, 482, 16), Qt::AlignHCenter, date);
    }
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(sent ? QRect(442 - tw, f + 6, tw, th) : QRect(16, f + 6, tw, th), Qt::TextWordWrap,
               text);
    p.end();
    painter.drawImage(0, top, buffer);
    return H;
}

void drawTreeRow(QPainter& painter, QPoint at, const QString& text, bool header, int icon,
                 const QString& buttons, bool showing) {
    QImage row(211, 20, QImage::Format_ARGB32);
    row.fill(QColor(209, 215, 226));
    QPainter p(&row);
    if (showing) p.drawImage(row.rect(), loadArt("PANELTVSHOWING"));
    p.setFont(skinFont("MS Sans Serif", 10 + (header ? 1 : 0), true));
    p.setPen(showing ? QColor(Qt::white) : header ? QColor(70, 78, 96) : QColor(Qt::black));
    if (icon >= 0)
        p.drawImage(QPoint(18, 2), loadArt("IMAGELISTPANEL"), QRect(icon * 16, 0, 16, 16));
    p.drawText(QRect(header ? 6 : 40, 0, 150, 20), Qt::AlignVCenter, text);
    if (!buttons.isEmpty())
        p.drawImage(QPoint(190, 3), loadArt(buttons), QRect(showing ? 14 : 0, 0, 14, 14));
    p.end();
    painter.drawImage(at, row);
}

}  // namespace

QImage mainWindowMockup() {
    QImage window(706, 476, QImage::Format_ARGB32);
    window.fill(QColor(41, 43, 55));
    QPainter painter(&window);
    drawFrame(painter, window.size(), "FRAME", 42, 18);
    painter.drawImage(616, 10, glyphButton("GLYPHMINIMIZE"));
    painter.drawImage(640, 10, glyphButton("GLYPHHELP", 4));
    painter.drawImage(664, 10, glyphButton("GLYPHCLOSE"));

    painter.setFont(skinFont("@Gulim", 12, true));
    painter.setPen(QColor(245, 255, 91));
    painter.drawText(8, 16 + 12, "Morwen Quillet SMS");
    painter.fillRect(QRect(241, 4, 256, 20), QColor(30, 32, 41));
    painter.setPen(QColor(22, 24, 31));
    painter.drawRect(QRect(241, 4, 255, 19));
    painter.setFont(defaultControlFont(true));
    painter.setPen(QColor(245, 255, 91));
    painter.drawText(QRect(241, 4, 256, 20), Qt::AlignCenter, "Waiting For iPhone");

    // "File" tab and the device list.
    painter.fillRect(QRect(6, 45, 65, 22), QColor(209, 215, 226));
    painter.drawImage(6, 45, loadArt("SELECTLEFT"));
    painter.drawImage(67, 45, loadArt("SELECTRIGHT"));
    QFont tahoma = skinFont("Tahoma", 11, true);
    tahoma.setUnderline(true);
    painter.setFont(tahoma);
    painter.setPen(Qt::black);
    painter.drawText(QRect(6, 45, 65, 22), Qt::AlignCenter, "File");
    painter.fillRect(QRect(6, 65, 211, 352), QColor(209, 215, 226));
    drawTreeRow(painter, {6, 65}, "Device", true, -1, "", false);
    drawTreeRow(painter, {6, 85}, "iPhone", false, 0, "IMAGELISTIPHONEPANELR", true);
    drawTreeRow(painter, {6, 105}, "Backup Files", true, -1, "", false);
    drawTreeRow(painter, {6, 125}, "2026-12-01.orbx", false, 1, "IMAGELISTORBXPANELR", false);
    drawTreeRow(painter, {6, 145}, "holiday.orbx", false, 1, "IMAGELISTORBXPANELR", false);
    painter.setPen(QColor(141, 141, 141));
    painter.drawRect(QRect(6, 65, 210, 351));

    painter.drawImage(65, 428, loadArt("WEBSITELEFT"));
    painter.drawImage(69, 428, stripButton("QVTBUTTON", QSize(76, 29), "WebSite"));
    painter.drawImage(145, 428, loadArt("WEBSITERIGHT"));
    painter.setFont(defaultControlFont());
    painter.setPen(QColor(245, 255, 91));
    painter.drawText(QRect(562, 442, 132, 16), Qt::AlignLeft, "www.example.com");

    // Header and message area.
    QLinearGradient header(0, 43, 0, 88);
    header.setColorAt(0, QColor(70, 78, 104));
    header.setColorAt(1, QColor(46, 52, 72));
    painter.fillRect(QRect(218, 43, 480, 45), header);
    painter.drawImage(218 + 6, 43 + 10,
                      renderButton1(loadArt("BUTTON1"), false, {76, 24}, " Messages"));
    const int copyWidth =
        QFontMetrics(defaultControlFont(true)).horizontalAdvance("Copy All SMS") + 10;
    painter.drawImage(218 + 480 - copyWidth - 10, 43 + 10,
                      renderButton2(loadArt("BUTTON2"), false, {copyWidth, 24}, "Copy All SMS"));
    painter.fillRect(QRect(218, 88, 480, 333), QColor(219, 226, 237));
    drawListEntry(painter, {218, 88}, false, "Anna Lindqvist",
                  "See you at the station at six, bring the tickets!", "Dec 12, 2026 18:04");
    drawListEntry(painter, {218, 148}, true, "+44 7700 900123", "Your parcel has been delivered.",
                  "Dec 11, 2026 9:30");
    drawListEntry(painter, {218, 208}, false, "Mum", "Call me when you land x",
                  "Nov 30, 2026 22:41");
    painter.end();
    return cutOut(window);
}

QImage passwordPromptMockup() {
    QImage window(431, 229, QImage::Format_ARGB32);
    window.fill(QColor(219, 219, 229));
    QPainter painter(&window);
    drawFrame(painter, window.size(), "PROMPT", 30, 16);
    painter.drawImage(345, 6, glyphButton("GLYPHMINIMIZE"));
    painter.drawImage(369, 6, glyphButton("GLYPHHELP"));
    painter.drawImage(393, 6, glyphButton("GLYPHCLOSE", 4));
    painter.setFont(skinFont("Arial", 13, true));
    painter.setPen(QColor(81, 81, 81));
    painter.drawText(QRect(8, 40, 417, 57), Qt::AlignCenter | Qt::TextWordWrap,
                     "The archive holiday.orbx is protected by a password.");
    painter.setFont(defaultControlFont(true));
    painter.drawText(40, 112 + 11, "Enter Password:");
    TLumSafeEdit edit;
    edit.resize(233, 19);
    edit.setEchoMode(QLineEdit::Password);
    edit.setText("hunter22");
    painter.drawImage(136, 111, edit.grab().toImage());
    painter.drawImage(96, 157, stripButton("QVTBUTTON", QSize(96, 29), "OK", 5));
    painter.drawImage(239, 157, stripButton("QVTBUTTON", QSize(92, 29), "Cancel"));
    painter.end();
    return cutOut(window);
}

// The message view with bubbles, written beside the windows.
QImage conversationMockup() {
    QImage area(482, 333, QImage::Format_ARGB32);
    area.fill(QColor(219, 226, 237));
    QPainter painter(&area);
    int y = 4;
    y += drawBubble(painter, y, false, "Are you coming tonight?", "Dec 12, 2026 17:58") + 4;
    y += drawBubble(painter, y, true, "Yes! Leaving work in ten minutes, see you at the station.",
                    "") +
         4;
    y += drawBubble(painter, y, false, "ok", "") + 4;
    y += drawBubble(painter, y, true, "Hi", "Dec 12, 2026 18:02") + 4;
    drawBubble(painter, y, false,
               "Bring the tickets, they are on the kitchen table next to the keys and the "
               "umbrella. Also a very long word: Donaudampfschifffahrtsgesellschaftskapitän",
               "");
    painter.end();
    return area;
}

}  // namespace quill::gallery
