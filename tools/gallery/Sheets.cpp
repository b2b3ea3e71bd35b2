#include "tools/gallery/Sheets.h"

#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "resources/Art.h"
#include "widgets/Button1.h"
#include "widgets/Button2.h"
#include "widgets/LumEdits.h"
#include "widgets/LumScrollBox.h"
#include "widgets/SkinArt.h"
#include "widgets/SkinFonts.h"
#include "widgets/StripButton.h"
#include "widgets/XP_CheckBox.h"

namespace quill::gallery {

namespace {

const QStringList kStripStates = {"normal", "pressed", "disabled", "hot", "focused"};
const QColor kChrome(41, 43, 55);
const QColor kMessageArea(219, 226, 237);
const QColor kPromptBack(219, 219, 229);
const QColor kBoxBack(248, 246, 230);

std::vector<Cell> stripStates(const QString& skin, QSize size, const QString& caption,
                              const QImage& picture = {}, QColor captionColor = Qt::black) {
    std::vector<Cell> cells;
    for (int frame = 1; frame <= 5; ++frame) {
        StripFace face;
        face.caption = caption;
        face.font = defaultControlFont();
        face.captionColor = captionColor;
        face.enabled = frame != 3;
        face.picture = picture;
        face.picTrans = true;
        face.picTransColor = kGlyphTransparent;
        face.buttonFace = QColor(120, 124, 138);
        cells.push_back(
            {kStripStates[frame - 1], renderStripButton(loadArt(skin), 5, frame, size, face)});
    }
    return cells;
}

QImage grabbed(QWidget& widget) {
    return widget.grab().toImage();
}

}  // namespace

QImage composeSheet(const std::vector<Row>& rows, int zoom) {
    const QFont labelFont = skinFont("Arial", 11);
    const int pad = 10, titleHeight = 18, labelHeight = 16;
    int width = 0, height = pad;
    for (const Row& row : rows) {
        int rowWidth = pad, rowHeight = 0;
        for (const Cell& cell : row.cells) {
            rowWidth += std::max(cell.image.width() * zoom, 70) + pad;
            rowHeight = std::max(rowHeight, cell.image.height() * zoom);
        }
        width = std::max(width, rowWidth);
        height += titleHeight + rowHeight + labelHeight + pad;
    }
    QImage sheet(std::max(width, 300), height, QImage::Format_ARGB32);
    sheet.fill(QColor(250, 250, 252));
    QPainter painter(&sheet);
    int y = pad;
    for (const Row& row : rows) {
        int rowHeight = 0;
        for (const Cell& cell : row.cells)
            rowHeight = std::max(rowHeight, cell.image.height() * zoom);
        painter.setFont(labelFont);
        painter.setPen(QColor(40, 40, 48));
        painter.drawText(QRect(pad, y, sheet.width(), titleHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, row.title);
        y += titleHeight;
        painter.fillRect(QRect(0, y - 4, sheet.width(), rowHeight + labelHeight + 8),
                         row.background);
        int x = pad;
        for (const Cell& cell : row.cells) {
            const QSize shown = cell.image.size() * zoom;
            const int slot = std::max(shown.width(), 70);
            painter.drawImage(QRect(QPoint(x + (slot - shown.width()) / 2, y), shown), cell.image);
            painter.setPen(row.background.lightness() < 128 ? QColor(220, 222, 230)
                                                            : QColor(60, 60, 70));
            painter.drawText(QRect(x, y + rowHeight + 1, slot, labelHeight), Qt::AlignCenter,
                             cell.label);
            x += slot + pad;
        }
        y += rowHeight + labelHeight + pad;
    }
    return sheet;
}

std::vector<std::pair<QString, QImage>> controlSheets() {
    std::vector<Row> strips;
    strips.push_back({"TQVTButtonList: page buttons, 28 x 22 and 100 x 22", kMessageArea,
                      stripStates("QVTBUTTONLIST", QSize(28, 22), "2")});
    strips.push_back({"", kMessageArea, stripStates("QVTBUTTONLIST", QSize(100, 22), "Page 2")});
    for (const char* glyph : {"GLYPHMINIMIZE", "GLYPHHELP", "GLYPHCLOSE"})
        strips.push_back({QString("TQVTButtonSmall 18 x 18, ") + glyph, kChrome,
                          stripStates("QVTBUTTONSMALL", QSize(18, 18), "", loadArt(glyph))});
    strips.push_back({"TXP_ButtonSmall: \"...\" 25 x 19", kPromptBack,
                      stripStates("XPBUTTONSMALL", QSize(25, 19), "...")});
    strips.push_back({"TQVTButton: \"WebSite\" 76 x 29 on the chrome", kChrome,
                      stripStates("QVTBUTTON", QSize(76, 29), "WebSite")});
    strips.push_back({"TQVTButton: \"OK\" 96 x 29 on the prompt", kPromptBack,
                      stripStates("QVTBUTTON", QSize(96, 29), "&OK")});

    std::vector<Row> twoFrame;
    const QColor header(52, 58, 80);
    twoFrame.push_back(
        {"TButton1 \" Messages\" 76 x 24",
         header,
         {{"normal", renderButton1(loadArt("BUTTON1"), false, {76, 24}, " Messages")},
          {"pressed", renderButton1(loadArt("BUTTON1"), true, {76, 24}, " Messages")}}});
    const QFont bold = defaultControlFont(true);
    auto button2 = [&](const QString& text, bool pressed, int width = 0) {
        if (width == 0) width = QFontMetrics(bold).horizontalAdvance(text) + 10;
        return renderButton2(loadArt("BUTTON2"), pressed, QSize(width, 24), text);
    };
    twoFrame.push_back({"TButton2: SetButtonText and the options panel's 75 x 24 buttons",
                        header,
                        {{"normal", button2("Copy All SMS", false)},
                         {"pressed", button2("Copy All SMS", true)},
                         {"normal", button2("Copy SMS", false)},
                         {"Ok", button2("Ok", false, 75)},
                         {"Cancel pressed", button2("Cancel", true, 75)}}});

    std::vector<Row> boxes;
    const QStringList boxStates = {"unchecked",        "checked", "disabled",
                                   "disabled checked", "hot",     "hot checked"};
    for (bool radio : {false, true}) {
        std::vector<Cell> cells;
        for (int frame = 1; frame <= 6; ++frame) {
            BoxFace face;
            face.caption = radio ? "&Text File (*.txt)" : "&Protect By Password";
            face.font = defaultControlFont();
            face.checked = frame % 2 == 0;
            face.enabled = frame != 3 && frame != 4;
            face.focused = frame == 2;
            if (radio) face.transparentColour = kRadioTransparent;
            cells.push_back({boxStates[frame - 1] + (face.focused ? " focused" : ""),
                             renderBox(loadArt(radio ? "XPRADIOBOX" : "XPCHECKBOX"), frame,
                                       QSize(150, 17), face)});
        }
        boxes.push_back({radio ? "TXP_RadioBox" : "TXP_CheckBox", kBoxBack, cells});
    }

    std::vector<Row> edits;
    {
        TLumSafeEdit path;
        path.resize(233, 19);
        path.setText("/home/user/History/");
        TLumSafeEdit password;
        password.resize(233, 19);
        password.setEchoMode(QLineEdit::Password);
        password.setText("secret");
        TLumSafeEdit disabled;
        disabled.resize(233, 19);
        disabled.setText("disabled");
        disabled.setDisabledColor(QColor(232, 232, 236));
        disabled.setEnabled(false);
        edits.push_back({"TLumSafeEdit: enabled, password, disabled",
                         kPromptBack,
                         {{"path", grabbed(path)},
                          {"password", grabbed(password)},
                          {"disabled", grabbed(disabled)}}});
        TLumScrollBox box;
        box.resize(211, 120);
        box.setColor(QColor(209, 215, 226));
        auto* content = new QWidget;
        content->resize(190, 400);
        box.setWidget(content);
        box.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box.show();
        edits.push_back({"TLumScrollBox", kChrome, {{"scroll box", grabbed(box)}}});
        box.hide();
    }

    return {{"controls-strip-buttons", composeSheet(strips, 1)},
            {"controls-strip-buttons-x3", composeSheet(strips, 3)},
            {"controls-two-frame-buttons", composeSheet(twoFrame, 1)},
            {"controls-two-frame-buttons-x3", composeSheet(twoFrame, 3)},
            {"controls-boxes", composeSheet(boxes, 1)},
            {"controls-boxes-x3", composeSheet(boxes, 3)},
            {"controls-edits", composeSheet(edits, 1)}};
}

std::vector<std::pair<QString, QImage>> artSheets() {
    std::vector<Row> rows;
    Row current{"", QColor(200, 200, 206), {}};
    int width = 0;
    for (const auto& piece : art::drawAllArt()) {
        QImage image = loadArt(piece.name);
        // One-pixel-wide columns are shown 16 pixels wide.
        if (image.width() == 1) image = image.scaled(16, image.height());
        width += image.width() * 4 + 20;
        if (width > 1400 && !current.cells.empty()) {
            rows.push_back(current);
            current.cells.clear();
            width = image.width() * 4 + 20;
        }
        current.cells.push_back({piece.name, image});
    }
    rows.push_back(current);
    return {{"art-x4", composeSheet(rows, 4)}};
}

}  // namespace quill::gallery
