/*
 * Tests two skinned push buttons, TButton1 and TButton2, through their render helpers, their
 * sizing rule and their input handling. Rendering takes frame 0 of a two-frame skin for the normal
 * state and frame 1 for the pressed state, and draws a white caption over it. SetButtonText makes
 * TButton2 exactly as wide as its text plus 10 pixels and anchors it 10 pixels from its parent's
 * right edge. TButton1 goes down on a mouse press or a Space press and emits clicked on release,
 * on Return while it has the focus, and on its Alt accelerator.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QSignalSpy>
#include <QTest>

#include "tests/gui/SkinFixtures.h"
#include "widgets/Button1.h"
#include "widgets/Button2.h"
#include "widgets/SkinFonts.h"

namespace quill {
namespace {

using test::containsColour;
using test::kFrameColours;

TEST(TwoFrameButtonRender, NormalAndPressedFrames) {
    // Each frame is one solid colour, so any pixel away from the caption tells which frame was
    // drawn: kFrameColours[0] means normal and kFrameColours[1] means pressed.
    const QImage skin1 = test::solidFrames(QSize(76, 24), {kFrameColours[0], kFrameColours[1]});
    const QImage skin2 = test::solidFrames(QSize(16, 24), {kFrameColours[0], kFrameColours[1]});
    for (bool pressed : {false, true}) {
        const QColor expected = kFrameColours[pressed ? 1 : 0];
        // The bottom-right corner (75, 23) lies outside the caption, so it shows only the frame
        // colour.
        const QImage one = renderButton1(skin1, pressed, QSize(76, 24), " Messages");
        EXPECT_EQ(one.pixelColor(75, 23), expected);
        EXPECT_TRUE(containsColour(one, Qt::white)) << "bold white caption";
        // At 120 pixels the button is far wider than its 16-pixel frame, yet both outer corners
        // must carry the frame colour, so the frame has to cover the whole width.
        const QImage two = renderButton2(skin2, pressed, QSize(120, 24), "Copy All SMS");
        EXPECT_EQ(two.pixelColor(0, 0), expected);
        EXPECT_EQ(two.pixelColor(119, 23), expected);
        EXPECT_TRUE(containsColour(two, Qt::white));
    }
}

TEST(Button2, SetButtonTextSizesToTheTextAndKeepsTenPixelsFromTheRightEdge) {
    QWidget topPanel;
    topPanel.resize(480, 45);
    auto* copy = new TButton2(&topPanel);
    copy->setGeometry(0, 10, 100, 24);
    // The expected width is measured with the same bold control font that the button uses for its
    // caption.
    const QFontMetrics metrics(defaultControlFont(true));

    copy->SetButtonText("Copy All SMS");
    // For example, an advance of 80 gives a width of 90 and x = 480 - 90 - 10 = 380, while the y
    // of 10 and the height of 24 set earlier stay as they were.
    const int width = metrics.horizontalAdvance("Copy All SMS") + 10;
    EXPECT_EQ(copy->geometry(), QRect(480 - width - 10, 10, width, 24));
    // The off-screen buffer is resized together with the widget.
    EXPECT_EQ(copy->buffer().size(), QSize(width, 24));

    const QString longer = "Copy SMS of a Much Longer Name";
    copy->SetButtonText(longer);
    EXPECT_EQ(copy->width(), metrics.horizontalAdvance(longer) + 10);
    // A longer text grows the button to the left, so its right edge stays at 480 - 10 = 470.
    EXPECT_LT(copy->x(), 480 - width - 10);
    EXPECT_EQ(copy->x() + copy->width(), 470);
}

TEST(TwoFrameButtonEvents, MouseAndKeysPressAndClick) {
    QWidget window;
    auto* back = new TButton1(&window);
    back->setCaption(" &Messages");
    auto* field = new QWidget(&window);
    field->setFocusPolicy(Qt::StrongFocus);
    field->setGeometry(0, 100, 50, 20);
    window.show();
    // Focus and keyboard events reach the buttons only once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QSignalSpy clicks(back, &TSkinButtonBase::clicked);

    // A press alone puts the button down and gives it the focus, but it does not click yet.
    QTest::mousePress(back, Qt::LeftButton, {}, QPoint(30, 12));
    EXPECT_TRUE(back->isPressed());
    EXPECT_TRUE(back->hasFocus());
    QTest::mouseRelease(back, Qt::LeftButton, {}, QPoint(30, 12));
    EXPECT_FALSE(back->isPressed());
    EXPECT_EQ(clicks.count(), 1);

    // Space behaves like the mouse: the button goes down on the press and clicks on the release.
    QTest::keyPress(back, Qt::Key_Space);
    EXPECT_TRUE(back->isPressed());
    QTest::keyRelease(back, Qt::Key_Space);
    EXPECT_EQ(clicks.count(), 2);

    // Enter clicks it only while it has the focus.
    QTest::keyClick(back, Qt::Key_Return);
    EXPECT_EQ(clicks.count(), 3);
    field->setFocus();
    // Once the focus has moved to the other widget, Return pressed there no longer reaches the
    // button.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(clicks.count(), 3);

    // The accelerator takes the focus and clicks.
    QTest::keyClick(field, Qt::Key_M, Qt::AltModifier);
    EXPECT_EQ(clicks.count(), 4);
    EXPECT_TRUE(back->hasFocus());
}

}  // namespace
}  // namespace quill
