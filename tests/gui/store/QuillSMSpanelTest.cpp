/*
 * Tests the SMS bubble panel from its geometry up to its pixels. layoutBubble turns a direction, a
 * measured text size and whether a date caption is present into a panel height, a text rectangle
 * and nine slice rectangles, and measureWrappedText gives that text size for bubbleFont.
 * TQuillSMSPanel uses both in SetTexts, and its layout() returns the result. Rendered panels are
 * checked through grab() by scanning for pixels that differ from kMessageAreaColour or that match
 * kSenderColour.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>

#include "store/QuillSMSpanel.h"
#include "store/WrappedText.h"

namespace quill {
namespace {

// Columns of the image that hold something other than the message area's colour.
std::pair<int, int> drawnColumns(const QImage& image, int fromRow) {
    // When no pixel differs, first stays at the image width and last at -1; the empty-text test
    // relies on that -1 to detect a blank panel.
    int first = image.width(), last = -1;
    // Rows above fromRow are skipped, so a date caption at the top can be kept out of the bubble's
    // measured extent.
    for (int y = fromRow; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != kMessageAreaColour) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    return {first, last};
}

// The expected numbers follow one pattern. A received bubble spans text width + 38 from the left
// edge (16 before the text, 22 after). A sent bubble spans text width + 22 and ends at 454 (10
// before, 12 after). The height is text height + 15, plus a 16-pixel date band. For example, sdIN
// with tw 300 gives 0..338 with text at 16..316, and a date moves the text top from 6 to 22.
TEST(BubbleLayout, PlacesTheNineSlicesAsComputedWithoutClamping) {
    struct Case {
        TSMSDirection direction;
        int tw, th;
        bool date;
        int height, left, right;  // panel height, outer left and right edges of the bubble
        EdgeRect text;
    };
    const Case cases[] = {
        {sdIN, 300, 14, false, 29, 0, 338, {16, 6, 316, 20}},
        {sdOUT, 300, 14, false, 29, 132, 454, {142, 6, 442, 20}},
        {sdIN, 300, 14, true, 45, 0, 338, {16, 22, 316, 36}},
        {sdOUT, 12, 14, false, 29, 420, 454, {430, 6, 442, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.direction << " tw " << c.tw << " date " << c.date);
        const BubbleLayout b = layoutBubble(c.direction, c.tw, c.th, c.date);
        EXPECT_EQ(b.height, c.height);
        EXPECT_EQ(b.bufferHeight, c.height);
        EXPECT_EQ(b.dateBand, c.date ? 16 : 0);
        EXPECT_EQ(b.textRect, c.text);
        EXPECT_EQ(b.slices[0].left, c.left);
        EXPECT_EQ(b.slices[8].right, c.right);
        EXPECT_EQ(b.slices[0].top, b.dateBand);
        EXPECT_EQ(b.slices[8].bottom, c.height);
        // The top corner row is 13 pixels below the date band and the bottom one is 15 pixels, so
        // in the 29-pixel panel the middle row is just rows 13..14.
        EXPECT_EQ(b.slices[4].top, b.dateBand + 13);
        EXPECT_EQ(b.slices[4].bottom, c.height - 15);
    }
    // A two-letter sent message: the corners overlap and the middle column runs backwards.
    const BubbleLayout narrow = layoutBubble(sdOUT, 12, 14, false);
    // EdgeRect reads left, top, right, bottom. With tw 12, slice 1 starts at 442 and ends at 432,
    // and the layout keeps these numbers as computed.
    EXPECT_EQ(narrow.slices[1], (EdgeRect{442, 0, 432, 13}));
    EXPECT_LT(narrow.slices[4].right - narrow.slices[4].left, 0);
}

// Each of \r\n, \n and \r ends one line, so "a\r\nb\nc\rd" has four lines, and an empty line
// between two \r\n still counts. Text wider than 300 breaks at spaces, or inside a word that alone
// is too wide, and its measured width stays within the limit.
TEST(WrappedText, BreaksAtLineEndsAtWordsAndInsideLongWords) {
    const QFont font = bubbleFont();
    const int line = QFontMetrics(font).height();
    EXPECT_EQ(measureWrappedText("ab", font, 300).height(), line);
    EXPECT_EQ(measureWrappedText("a\r\nb\nc\rd", font, 300).height(), 4 * line);
    EXPECT_EQ(measureWrappedText("a\r\n\r\nb", font, 300).height(), 3 * line);
    const QSize words = measureWrappedText(QString("word ").repeated(40), font, 300);
    EXPECT_LE(words.width(), 300);
    EXPECT_GT(words.width(), 250);
    EXPECT_GE(words.height(), 3 * line);
    const QSize longWord = measureWrappedText(QString("W").repeated(80), font, 300);
    EXPECT_LE(longWord.width(), 300);
    EXPECT_GE(longWord.height(), 2 * line);
}

// With an empty text the panel keeps its 41-pixel default height, allocates no buffer and draws
// nothing, even though a date was given; its width equals the 482-pixel page.
TEST(QuillSMSPanel, EmptyTextKeepsTheDefaultHeightAndDrawsNothing) {
    QWidget page;
    page.resize(482, 200);
    auto* bubble = new TQuillSMSPanel(&page);
    bubble->setSMSDirection(sdIN);
    bubble->SetTexts(QString(), "Jan 1, 2024 10:00");
    EXPECT_EQ(bubble->height(), 41);
    EXPECT_EQ(bubble->width(), 482);
    EXPECT_EQ(bubble->layout().bufferHeight, 0);
    const QImage shown = bubble->grab().toImage();
    EXPECT_EQ(drawnColumns(shown, 0).second, -1);
}

TEST(QuillSMSPanel, SidesHeightsAndTheCentredDateCaption) {
    const QFont font = bubbleFont();
    const int line = QFontMetrics(font).height();
    QWidget page;
    page.resize(482, 400);

    auto* received = new TQuillSMSPanel(&page);
    received->setSMSDirection(sdIN);
    received->SetTexts("hi", QString());
    // A one-line received bubble is line + 15 high and starts at the panel's left edge.
    EXPECT_EQ(received->height(), line + 15);
    const auto [inLeft, inRight] = drawnColumns(received->grab().toImage(), 0);
    EXPECT_LE(inLeft, 2);
    EXPECT_LT(inRight, 120);

    auto* sent = new TQuillSMSPanel(&page);
    sent->setSMSDirection(sdOUT);
    sent->SetTexts("hi", "Mar 7, 2009 14:05");
    // The date adds its 16-pixel band. Scanning from row 16 measures only the bubble, which sits
    // at the right and ends near 454.
    EXPECT_EQ(sent->height(), line + 31);
    const QImage shown = sent->grab().toImage();
    const auto [outLeft, outRight] = drawnColumns(shown, 16);
    EXPECT_GT(outLeft, 360);
    EXPECT_GE(outRight, 450);
    // The caption is grey and centred over the whole panel, whichever side the bubble is on.
    const QImage caption = shown.copy(0, 0, 482, 16);
    const auto [capLeft, capRight] = drawnColumns(caption, 0);
    ASSERT_GE(capRight, 0);
    // The caption band's drawn columns must centre on 482 / 2 = 241, within 3 pixels.
    EXPECT_NEAR((capLeft + capRight) / 2.0, 241, 3);

    // A long message wraps within 300 pixels and grows by whole lines.
    auto* longOne = new TQuillSMSPanel(&page);
    longOne->setSMSDirection(sdIN);
    longOne->SetTexts(QString("many words in a row ").repeated(12), QString());
    // The height minus the 15 pixels of padding must be a whole number of lines. The right edge
    // cannot pass 338, the widest received bubble (300 + 38).
    EXPECT_EQ((longOne->height() - 15) % line, 0);
    EXPECT_GE(longOne->height(), 3 * line + 15);
    EXPECT_LE(longOne->layout().slices[8].right, 338);
}

// A text of exactly 300 pixels on one line: as many copies of one character as make 300.
QString threeHundredPixels() {
    const QFont font = bubbleFont();
    const int line = QFontMetrics(font).height();
    // Tries each character in turn, adding copies until the text wraps or grows past 300, and
    // returns the first run exactly 300 wide. An empty result means no character lands on 300,
    // which the test below treats as a failed precondition.
    for (QChar c : QStringLiteral("ilnmoaeWM0123456789")) {
        for (int n = 1; n < 200; ++n) {
            const QString text = QString(n, c);
            const QSize size = measureWrappedText(text, font, kBubbleTextWidth);
            if (size.height() != line || size.width() > 300) break;
            if (size.width() == 300) return text;
        }
    }
    return {};
}

// Real measured text must give the same bubbles as the geometry test. A 300-pixel line gives
// 0..338 received and 132..454 sent. "hi" gives 0..twoLetters + 38 received and 432 -
// twoLetters..454 sent, because a sent bubble is text width + 22 wide and ends at 454.
TEST(QuillSMSPanel, RealTextsGiveTheBubblesAsComputed) {
    const QString line300 = threeHundredPixels();
    ASSERT_FALSE(line300.isEmpty()) << "no text of exactly 300 pixels in this font";
    const int line = QFontMetrics(bubbleFont()).height();
    struct Case {
        TSMSDirection direction;
        QString text;
        int left, right;  // the bubble's outer edges
    };
    const int twoLetters = measureWrappedText("hi", bubbleFont(), 300).width();
    ASSERT_LT(twoLetters, 22);
    const Case cases[] = {
        {sdIN, line300, 0, 338},
        {sdOUT, line300, 132, 454},
        {sdIN, "hi", 0, twoLetters + 38},
        {sdOUT, "hi", 432 - twoLetters, 454},
    };
    QWidget page;
    page.resize(482, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.direction << " " << c.text.size());
        auto* bubble = new TQuillSMSPanel(&page);
        bubble->setSMSDirection(c.direction);
        bubble->SetTexts(c.text, QString());
        EXPECT_EQ(bubble->height(), line + 15);
        const BubbleLayout& b = bubble->layout();
        EXPECT_EQ(b.slices[0].left, c.left);
        EXPECT_EQ(b.slices[8].right, c.right);
        // Drawn as computed: nothing outside the bubble's edges.
        const auto [first, last] = drawnColumns(bubble->grab().toImage(), 0);
        // The drawn pixels must start within 6 columns inside the left edge and end within 6
        // columns inside the right edge, so the rendering matches the computed slices.
        EXPECT_GE(first, c.left);
        EXPECT_LE(first, c.left + 6);
        EXPECT_LT(last, c.right);
        EXPECT_GE(last, c.right - 6);
        delete bubble;
    }
    // The two-letter sent bubble's middle column runs backwards: its corners overlap.
    TQuillSMSPanel sent(nullptr);
    sent.setSMSDirection(sdOUT);
    sent.SetTexts("hi", QString());
    // This panel has no parent widget and still computes its layout in SetTexts.
    EXPECT_LT(sent.layout().slices[1].right, sent.layout().slices[1].left);
}

// A received message of a group conversation: its sender's name on a line of its own above the
// text, inside the bubble, which is as wide as the longer of the two.
TEST(QuillSMSPanel, AGroupMessageNamesItsSenderAboveTheText) {
    const int line = QFontMetrics(bubbleFont()).height();
    QWidget page;
    page.resize(482, 200);
    auto* plain = new TQuillSMSPanel(&page);
    plain->setSMSDirection(sdIN);
    plain->SetTexts("ok", "Jul 13, 2025 11:47");
    auto* named = new TQuillSMSPanel(&page);
    named->setSMSDirection(sdIN);
    named->SetTexts("ok", "Jul 13, 2025 11:47", "Annabel Leeward-Smith");

    // The third argument of SetTexts is the sender's name. It adds exactly one line of height and
    // starts at the 16-pixel date band plus the 6-pixel top margin, and the text follows directly
    // below it.
    EXPECT_EQ(named->height(), plain->height() + line);
    const BubbleLayout& b = named->layout();
    EXPECT_EQ(b.senderRect.top, 16 + 6);
    EXPECT_EQ(b.senderRect.bottom, b.textRect.top);
    EXPECT_EQ(b.textRect.bottom - b.textRect.top, line);
    // The bubble grows by more than 60 pixels to fit the name, which is wider than "ok".
    EXPECT_GT(b.slices[8].right, plain->layout().slices[8].right + 60);

    // The name is drawn in its own colour in its band, the text in black below it.
    const QImage shown = named->grab().toImage();
    // Every pixel in kSenderColour must lie within the sender band's rows, and more than 20 of
    // them show that the name was drawn at all.
    int senderPixels = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (shown.pixelColor(x, y) == kSenderColour) {
                ++senderPixels;
                EXPECT_GE(y, b.senderRect.top);
                EXPECT_LT(y, b.senderRect.bottom);
            }
    EXPECT_GT(senderPixels, 20);
    // A panel given no name keeps a default-constructed senderRect.
    EXPECT_TRUE(plain->layout().senderRect == EdgeRect{});
}

}  // namespace
}  // namespace quill
