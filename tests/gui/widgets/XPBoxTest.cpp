/*
 * Tests the XP-style check and radio boxes: the frame chosen for each state, the rendered face,
 * and their mouse, hover, key and group behaviour. boxFrameFor maps the hover state, the checked
 * flag and the enabled flag to a 1-based frame of the skin. renderBox draws that frame at the left
 * edge, the caption beside it, and a dotted focus rectangle that focusFrameRect places around the
 * caption text. The event tests check that a check box toggles on press and clicks on release.
 * They also check that checking a radio box unchecks only the others with the same group index
 * under the same parent.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QSignalSpy>
#include <QTest>

#include "tests/gui/SkinFixtures.h"
#include "widgets/SkinFonts.h"
#include "widgets/XP_CheckBox.h"
#include "widgets/XP_RadioBox.h"

namespace quill {
namespace {

using test::containsColour;
using test::kFrameColours;

// Frame n is the 13x13 tile at x = 13·(n-1), filled with kFrameColours[n-1], so frame 2 starts at
// x 13 and is drawn in kFrameColours[1].
const QImage kBoxSkin = test::solidFrames(QSize(13, 13), kFrameColours);

TEST(XPBoxFrame, StateChoosesTheGlyph) {
    struct Case {
        BoxState state;
        bool checked, enabled;
        int frame;
    };
    // Frames 1 to 4 are the plain states, unchecked or checked, enabled or disabled. The hot
    // frames 5 and 6 apply only when the box is enabled; a disabled box falls back to frame 3 or 4
    // even while it is hot.
    for (const Case& c :
         {Case{BoxState::Plain, false, true, 1}, Case{BoxState::Plain, true, true, 2},
          Case{BoxState::Plain, false, false, 3}, Case{BoxState::Plain, true, false, 4},
          Case{BoxState::HotUnchecked, false, true, 5}, Case{BoxState::HotChecked, true, true, 6},
          Case{BoxState::HotChecked, true, false, 4},
          Case{BoxState::HotUnchecked, false, false, 3}})
        EXPECT_EQ(boxFrameFor(c.state, c.checked, c.enabled), c.frame)
            << static_cast<int>(c.state) << c.checked << c.enabled;
}

TEST(XPBoxRender, GlyphCaptionAndFocusFrame) {
    BoxFace face;
    face.caption = "&Protect";
    face.font = defaultControlFont();
    face.focused = true;
    const QSize size(121, 17);
    // The 13-pixel glyph is centred in the 17-pixel height at (17 - 13) / 2 = 2, so it covers rows
    // 2 to 14, and row 1 above it shows the background face.color.
    const QImage image = renderBox(kBoxSkin, 2, size, face);
    EXPECT_EQ(image.pixelColor(0, 2), kFrameColours[1]) << "glyph at x 0, centred: rows 2-14";
    EXPECT_EQ(image.pixelColor(0, 1), face.color);
    EXPECT_EQ(image.pixelColor(120, 0), face.color);
    EXPECT_TRUE(containsColour(image, Qt::black));

    // The dotted frame hugs the caption without its "&".
    const QFontMetrics metrics(face.font);
    const QSize text(metrics.horizontalAdvance("Protect"), metrics.height());
    // The frame begins 3 pixels past the 13-pixel glyph, at x 16. Its top is one pixel above the
    // vertically centred text, so a 13-pixel-high text gives top (17 - 13) / 2 - 1 = 1 and bottom
    // 14.
    const QRect frame = focusFrameRect(13, 17, text);
    EXPECT_EQ(frame.left(), 16);
    EXPECT_EQ(frame.top(), (17 - text.height()) / 2 - 1);
    EXPECT_EQ(frame.right(), 16 + text.width());
    EXPECT_EQ(frame.bottom(), frame.top() + text.height());
    int dots = 0;
    for (int x = frame.left(); x <= frame.right(); ++x)
        dots += image.pixelColor(x, frame.top()) == Qt::black;
    // The dots alternate and begin black at the left end, so a run of w pixels holds (w + 1) / 2
    // black dots; a width of 7 gives 4.
    EXPECT_EQ(dots, (frame.width() + 1) / 2);

    face.enabled = false;
    const QImage disabled = renderBox(kBoxSkin, 4, size, face);
    // A disabled box draws its caption in grey (128, 128, 128).
    EXPECT_TRUE(containsColour(disabled, QColor(128, 128, 128)));
    EXPECT_FALSE(containsColour(disabled, Qt::black)) << "no focus frame when disabled";
}

TEST(XPBoxRender, RadioGlyphIsMagentaKeyed) {
    QImage skin = kBoxSkin;
    // The top-left pixel of frame 2 becomes the key colour, so renderBox must leave that pixel
    // unpainted and show the background there, while its neighbour keeps the glyph colour.
    skin.setPixelColor(13, 0, QColor(255, 0, 255));  // corner of frame 2
    BoxFace face;
    face.transparentColour = QColor(255, 0, 255);
    // The image is exactly as tall as the glyph, so the glyph sits at row 0 and the keyed pixel
    // lands at (0, 0).
    const QImage image = renderBox(skin, 2, QSize(60, 13), face);
    EXPECT_EQ(image.pixelColor(0, 0), face.color);
    EXPECT_EQ(image.pixelColor(1, 0), kFrameColours[1]);
}

class XPBoxEvents : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(400, 200);
        window.show();
        // Focus, key and accelerator events need an active window; without one the focus checks
        // and keyboard checks in these tests fail.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    QWidget window;
};

TEST_F(XPBoxEvents, CheckBoxTogglesOnPressAndClicksOnReleaseAnywhere) {
    auto* box = new TXP_CheckBox(&window);
    box->setSkin(kBoxSkin);
    box->setCaption("&Protect By Password");
    box->show();
    QSignalSpy clicks(box, &TXP_BoxBase::clicked);

    // The box toggles on the press itself, takes the focus and paints frame 2 (plain, checked),
    // but clicked waits for the release.
    QTest::mousePress(box, Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_TRUE(box->Checked());
    EXPECT_TRUE(box->hasFocus());
    EXPECT_EQ(box->paintedFrame(), 2);
    EXPECT_EQ(clicks.count(), 0);
    // The release point lies well outside the box, yet it still counts as a click.
    QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(300, 150));
    EXPECT_EQ(clicks.count(), 1);

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(box, &enter);
    // Hovering a checked, enabled box paints frame 6, and leaving it returns to frame 2.
    EXPECT_EQ(box->paintedFrame(), 6);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(box, &leave);
    EXPECT_EQ(box->paintedFrame(), 2);

    // A Space key click toggles the box and emits clicked in one step.
    QTest::keyClick(box, Qt::Key_Space);
    EXPECT_FALSE(box->Checked());
    EXPECT_EQ(clicks.count(), 2);
    // The "&" in the caption makes Alt+P the accelerator, and it toggles and clicks like Space.
    QTest::keyClick(box, Qt::Key_P, Qt::AltModifier);
    EXPECT_TRUE(box->Checked());
    EXPECT_EQ(clicks.count(), 3);
}

TEST_F(XPBoxEvents, RadioBoxesUncheckTheirGroupWithinOneParent) {
    auto* a = new TXP_RadioBox(&window);
    auto* b = new TXP_RadioBox(&window);
    auto* otherGroup = new TXP_RadioBox(&window);
    // Group index 2 sets this box apart from a and b, which keep the default group.
    otherGroup->setGroupIndex(2);
    auto* panel = new QWidget(&window);
    auto* otherParent = new TXP_RadioBox(panel);
    b->move(0, 20);
    // Checking a and then b under the same parent with the same group leaves only b checked.
    // otherGroup and otherParent are outside that group, so they stay checked.
    for (auto* radio : {a, b, otherGroup, otherParent})
        radio->setChecked(true);
    EXPECT_FALSE(a->Checked()) << "checking b unchecked a";

    QSignalSpy clicks(b, &TXP_BoxBase::clicked);
    // Clicking a radio box that is already checked does not uncheck it, but it still emits
    // clicked.
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_TRUE(b->Checked()) << "a checked radio box stays checked";
    EXPECT_EQ(clicks.count(), 1);

    QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(5, 8));
    EXPECT_TRUE(a->Checked());
    EXPECT_FALSE(b->Checked());
    EXPECT_TRUE(otherGroup->Checked());
    EXPECT_TRUE(otherParent->Checked());
}

}  // namespace
}  // namespace quill
