/*
 * Checks that the skin pictures returned by loadArt keep the sizes and key colours the widgets
 * rely on, and that every committed picture and desktop icon still matches what the art generator
 * draws. Comparisons with the generator go through largestChannelDifference and allow up to 8
 * levels per channel. Icons are read as PNG files from the folder named by QUILL_ICONS_FOLDER
 * instead of through loadArt.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QSet>
#include <algorithm>
#include <cstdlib>

#include "resources/Art.h"
#include "widgets/SkinArt.h"

namespace quill {
namespace {

TEST(Art, PicturesHaveTheirFixedSizes) {
    struct Case {
        const char* name;
        QSize size;
    };
    // Each case's name is streamed on failure, so a size mismatch names the picture.
    for (const Case& c :
         {Case{"QVTBUTTONLIST", {80, 16}}, Case{"QVTBUTTONSMALL", {125, 22}},
          Case{"XPBUTTONSMALL", {80, 19}}, Case{"QVTBUTTON", {80, 29}}, Case{"BUTTON1", {152, 24}},
          Case{"BUTTON2", {32, 24}}, Case{"XPCHECKBOX", {78, 13}}, Case{"XPRADIOBOX", {78, 13}},
          Case{"INDEXBACKCLICK", {1, 66}}, Case{"INDEXBACKNORMAL", {1, 60}},
          Case{"INDEXARROWNORMAL", {7, 12}}, Case{"INDEXARROWCLICK", {7, 12}},
          Case{"PANELIN", {48, 30}}, Case{"PANELOUT", {48, 30}}, Case{"PANELTVSHOWING", {1, 20}},
          Case{"IMAGELISTPANEL", {32, 16}}, Case{"IMAGELISTIPHONEPANELR", {42, 14}},
          Case{"IMAGELISTORBXPANELR", {42, 14}}})
        EXPECT_EQ(loadArt(c.name).size(), c.size) << c.name;
}

TEST(Art, KeyColoursAndFixedColours) {
    const QColor magenta(255, 0, 255), red(255, 0, 0), messageArea(219, 226, 237);
    const QImage radio = loadArt("XPRADIOBOX");
    // XPRADIOBOX holds six 13-pixel frames side by side (6 × 13 = 78, its fixed width). In each
    // frame the top-left and bottom-right corners must be the magenta key and the centre must not
    // be. For example, frame 3 (k = 2) checks x = 26, 38 and 32.
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(radio.pixelColor(k * 13, 0), magenta) << "frame " << k + 1;
        EXPECT_EQ(radio.pixelColor(k * 13 + 12, 12), magenta);
        EXPECT_NE(radio.pixelColor(k * 13 + 6, 6), magenta);
    }
    for (const char* glyph : {"GLYPHMINIMIZE", "GLYPHHELP", "GLYPHCLOSE"}) {
        const QImage image = loadArt(glyph);
        // Both left corners of each glyph, bottom and top, must be pure red.
        EXPECT_EQ(image.pixelColor(0, image.height() - 1), red) << glyph;
        EXPECT_EQ(image.pixelColor(0, 0), red) << glyph;
    }
    for (const char* bubble : {"PANELIN", "PANELOUT"}) {
        const QImage image = loadArt(bubble);
        // Both top corners of the 48-pixel-wide bubbles must carry the message-area background.
        EXPECT_EQ(image.pixelColor(47, 0), messageArea) << bubble;
        EXPECT_EQ(image.pixelColor(0, 0), messageArea) << bubble;
    }
    EXPECT_EQ(loadArt("INDEXBACKNORMAL").pixelColor(0, 30), QColor(247, 247, 247));
}

// The largest difference of one colour channel between two pictures of the same size (256 when
// the sizes differ). Qt's antialiased raster rounds edge pixels differently on different CPUs
// (its SSE and AVX paths), so a committed picture drawn elsewhere may differ by a few levels.
int largestChannelDifference(const QImage& a, const QImage& b) {
    // 256 is above any possible channel difference (at most 255), so a size mismatch always fails
    // the tolerance of 8.
    if (a.size() != b.size()) return 256;
    // Converting both images lets every pixel be read as one 32-bit QRgb, whatever format each was
    // stored in.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        // Shifts 0, 8, 16 and 24 pick the blue, green, red and alpha bytes. For example,
        // 0xFF102030 against 0xFF10202A differs by 6 in blue.
        for (int col = 0; col < x.width(); ++col)
            for (int shift : {0, 8, 16, 24})
                largest = std::max(largest, std::abs(int((p[col] >> shift) & 0xff) -
                                                     int((q[col] >> shift) & 0xff)));
    }
    return largest;
}

TEST(Art, CommittedPicturesAreWhatTheGeneratorDraws) {
    QSet<QString> names;
    for (const auto& piece : art::drawAllArt()) {
        // A name drawn twice would let one committed file stand for two different drawings.
        EXPECT_FALSE(names.contains(piece.name)) << "drawn twice: " << piece.name.toStdString();
        names.insert(piece.name);
        const QImage committed = loadArt(piece.name);
        // Stops this test, because comparing against a null image would only report a meaningless
        // size mismatch.
        ASSERT_FALSE(committed.isNull()) << "not in the resources: " << piece.name.toStdString();
        EXPECT_LE(largestChannelDifference(committed, piece.image), 8)
            << piece.name.toStdString() << " differs: run the regenerate-art target";
    }
}

// The desktop icons are installed from the committed files: they must be what is drawn, at
// the size their name gives, on a transparent ground outside the tile.
TEST(Art, CommittedIconsAreWhatTheGeneratorDraws) {
    const QDir folder(QStringLiteral(QUILL_ICONS_FOLDER));
    const std::vector<art::ArtPiece> icons = art::drawAllIcons();
    // The generator must give two icons for each entry of kIconSizes.
    EXPECT_EQ(icons.size(), 2 * std::size(art::kIconSizes));
    for (const auto& piece : icons) {
        const QString& name = piece.name;
        // The size is the text after the last hyphen, so a name ending in "-48" expects 48 × 48. A
        // name without a numeric suffix yields 0.
        const int size = name.section(u'-', -1).toInt();
        EXPECT_EQ(piece.image.size(), QSize(size, size)) << name.toStdString();
        // The top-left pixel lies outside the tile, so it must be fully transparent.
        EXPECT_EQ(piece.image.pixelColor(0, 0).alpha(), 0) << name.toStdString();
        const QImage committed(folder.filePath(name + QStringLiteral(".png")));
        ASSERT_FALSE(committed.isNull()) << "not committed: " << name.toStdString();
        EXPECT_LE(largestChannelDifference(committed, piece.image), 8)
            << name.toStdString() << " differs: run the regenerate-art target";
    }
}

}  // namespace
}  // namespace quill
