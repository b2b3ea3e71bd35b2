/*
 * Tests the skinned strip buttons. stripFrameFor picks which of five skin frames, counted from 1,
 * shows a state; renderStripButton draws that frame with a picture and a caption. TQVTButton,
 * TQVTButtonList and TQVTButtonSmall are driven through mouse, key, accelerator, default, cancel
 * and modal-result paths. kSolidSkin fills each 16 x 16 frame with one of the first five
 * kFrameColours, so pixel (0, 0) shows which frame k was drawn, as kFrameColours[k - 1]. The
 * fixture shows an active window whose line edit holds the focus, so focus moves and key routing
 * can be observed.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QFontMetrics>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "tests/gui/SkinFixtures.h"
#include "widgets/QVTButton.h"
#include "widgets/QVTButtonList.h"
#include "widgets/QVTButtonSmall.h"
#include "widgets/SkinFonts.h"
#include "widgets/StripButton.h"

namespace quill {
namespace {

using test::containsColour;
using test::kFrameColours;

const QImage kSolidSkin =
    test::solidFrames(QSize(16, 16), {kFrameColours.begin(), kFrameColours.begin() + 5});
const QColor kGrey(128, 128, 128);

TEST(StripButtonFrame, StateChoosesTheFrame) {
    struct Case {
        StripState state;
        bool enabled, focused;
        int frame;
    };
    // Every disabled case gives frame 3. Otherwise Pressed gives 2 and Hot gives 4 even when
    // focused, while focus alone, or the Focused state, gives 5 in place of Normal's 1.
    for (const Case& c :
         {Case{StripState::Normal, true, false, 1}, Case{StripState::Pressed, true, false, 2},
          Case{StripState::Hot, true, false, 4}, Case{StripState::Normal, true, true, 5},
          Case{StripState::Focused, true, false, 5}, Case{StripState::Pressed, true, true, 2},
          Case{StripState::Hot, true, true, 4}, Case{StripState::Normal, false, false, 3},
          Case{StripState::Hot, false, false, 3}, Case{StripState::Pressed, false, false, 3}})
        EXPECT_EQ(stripFrameFor(c.state, c.enabled, c.focused), c.frame)
            << static_cast<int>(c.state) << c.enabled << c.focused;
}

// Where the picture landed in a rendering: the bounding box of its colour.
QRect boundsOf(const QImage& image, const QColor& colour) {
    // The box starts as a null rectangle, so a colour that is never found yields an empty box;
    // each matching pixel widens it through QRect union.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour) box |= QRect(x, y, 1, 1);
    return box;
}

TEST(StripButtonRender, PlacesThePictureAboveOrLeftOfTheCaption) {
    const QColor ink(10, 20, 250);
    QImage picture(12, 8, QImage::Format_ARGB32);
    picture.fill(ink);
    StripFace face;
    face.font = defaultControlFont();
    face.picture = picture;
    face.picOffSet = 3;
    const QFontMetrics metrics(face.font);
    const QSize size(90, 50);

    face.caption = "Go";
    face.picPos = pTop;
    // With pTop, the 12-pixel picture is centred across the 90 pixels, and the picture, the
    // 3-pixel offset and the caption's line height are centred together down the 50 pixels. With
    // pLeft, the picture, the offset and the caption's advance are centred across instead.
    EXPECT_EQ(boundsOf(renderStripButton(kSolidSkin, 5, 1, size, face), ink),
              QRect((90 - 12) / 2, (50 - metrics.height() - 8 - 3) / 2, 12, 8));
    face.picPos = pLeft;
    EXPECT_EQ(boundsOf(renderStripButton(kSolidSkin, 5, 1, size, face), ink),
              QRect((90 - 12 - metrics.horizontalAdvance("Go") - 3) / 2, (50 - 8) / 2, 12, 8));
    // A glyph without a caption is centred, less the offset.
    face.caption.clear();
    face.picPos = pTop;
    // Without a caption the picture sits at x = (90 - 12) / 2 = 39, but the vertical centring
    // still subtracts the offset: y = (50 - 8 - 3) / 2 = 19.
    EXPECT_EQ(boundsOf(renderStripButton(kSolidSkin, 5, 1, size, face), ink),
              QRect(39, (50 - 8 - 3) / 2, 12, 8));
}

TEST(StripButtonRender, TransparentColourAndDisabledSilhouette) {
    // A red picture with a white 2 x 2 mark; red is its transparent colour.
    QImage picture(6, 6, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    for (int y = 2; y < 4; ++y)
        for (int x = 2; x < 4; ++x)
            picture.setPixelColor(x, y, Qt::white);
    StripFace face;
    face.font = defaultControlFont();
    face.picture = picture;
    face.picTrans = true;
    face.picTransColor = Qt::red;
    face.buttonFace = QColor(90, 91, 92);

    // Red, as picTransColor, is dropped, leaving only the 2 x 2 white mark over the frame.
    const QImage shown = renderStripButton(kSolidSkin, 5, 1, QSize(30, 30), face);
    EXPECT_FALSE(containsColour(shown, Qt::red));
    EXPECT_EQ(boundsOf(shown, Qt::white).size(), QSize(2, 2));

    face.enabled = false;
    // When disabled, frame 3 is drawn and the picture becomes a silhouette: the mark is painted in
    // buttonFace and neither of the picture's own colours remains.
    const QImage disabled = renderStripButton(kSolidSkin, 5, 3, QSize(30, 30), face);
    EXPECT_FALSE(containsColour(disabled, Qt::white));
    EXPECT_FALSE(containsColour(disabled, Qt::red));
    EXPECT_EQ(boundsOf(disabled, face.buttonFace).size(), QSize(2, 2));
    EXPECT_EQ(disabled.pixelColor(0, 0), kFrameColours[2]);

    // Without a transparent colour the silhouette keeps the picture's background.
    face.picTrans = false;
    EXPECT_EQ(boundsOf(renderStripButton(kSolidSkin, 5, 3, QSize(30, 30), face), Qt::red).size(),
              QSize(6, 6));
}

class StripButtonEvents : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(300, 200);
        other = new QLineEdit(window.get());
        other->move(0, 150);
        button = new TQVTButton(window.get());
        button->setSkin(kSolidSkin);
        // The & makes Alt+C the button's accelerator.
        button->setCaption("&Copy");
        button->setGeometry(10, 10, 100, 30);
        window->show();
        window->activateWindow();
        // Focus and key events need an active window, so setup fails outright if the window never
        // becomes active; the line edit then takes the focus each test starts from.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        other->setFocus();
    }

    std::unique_ptr<QWidget> window;
    QLineEdit* other = nullptr;
    TQVTButton* button = nullptr;
};

// While disabled, neither a click nor Alt+C emits clicked, and the buffer holds kGrey with no
// black. Re-enabling returns to frame 1 with black back in the buffer.
TEST_F(StripButtonEvents, DisabledButtonIgnoresPressesAndShowsFrameThreeInGrey) {
    QSignalSpy clicks(button, &TSkinButtonBase::clicked);
    button->setEnabled(false);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(50, 15));
    QTest::keyClick(window.get(), Qt::Key_C, Qt::AltModifier);
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_EQ(button->paintedFrame(), 3);
    EXPECT_EQ(button->buffer().pixelColor(0, 0), kFrameColours[2]);
    EXPECT_TRUE(containsColour(button->buffer(), kGrey));
    EXPECT_FALSE(containsColour(button->buffer(), Qt::black));

    button->setEnabled(true);
    EXPECT_EQ(button->paintedFrame(), 1);
    EXPECT_TRUE(containsColour(button->buffer(), Qt::black));
}

TEST_F(StripButtonEvents, MouseLooksAndTheClick) {
    QSignalSpy clicks(button, &TSkinButtonBase::clicked);
    // Entering shows frame 4 (hot), and pressing shows 2 and takes the focus. Releasing inside
    // clicks and leaves the button focused but not hot, so frame 5, although no Leave was sent.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(button, &enter);
    EXPECT_EQ(button->paintedFrame(), 4);

    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(50, 15));
    EXPECT_EQ(button->paintedFrame(), 2);
    EXPECT_TRUE(button->hasFocus());
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(50, 15));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(button->paintedFrame(), 5) << "focused, neither pressed nor hot";
    EXPECT_EQ(button->buffer().pixelColor(0, 0), kFrameColours[4]);

    // Released outside: no click.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(50, 15));
    // The release at x 150 falls outside the 100-pixel-wide button, so the press ends without a
    // click and frame 5 returns.
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(150, 15));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(button->paintedFrame(), 5);

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    // Leaving changes nothing while the button holds the focus; only losing the focus brings back
    // frame 1.
    EXPECT_EQ(button->paintedFrame(), 5);
    other->setFocus();
    EXPECT_EQ(button->paintedFrame(), 1);
}

TEST_F(StripButtonEvents, PageButtonsLeaveTheFocusWhereItIs) {
    auto* page = new TQVTButtonList(window.get());
    page->setGeometry(150, 10, 100, 22);
    page->show();
    QSignalSpy clicks(page, &TSkinButtonBase::clicked);
    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicks.count(), 1);
    // A TQVTButtonList click leaves the focus in the line edit.
    EXPECT_TRUE(other->hasFocus());
}

TEST_F(StripButtonEvents, KeysAndAccelerator) {
    QSignalSpy clicks(button, &TSkinButtonBase::clicked);
    button->setFocus();
    // Return and Space each show frame 2 on key down and click on key up, returning to frame 5.
    for (auto key : {Qt::Key_Return, Qt::Key_Space}) {
        QTest::keyPress(button, key);
        EXPECT_EQ(button->paintedFrame(), 2);
        QTest::keyRelease(button, key);
        EXPECT_EQ(button->paintedFrame(), 5);
    }
    EXPECT_EQ(clicks.count(), 2);

    other->setFocus();
    QTest::keyClick(other, Qt::Key_C, Qt::AltModifier);
    EXPECT_EQ(clicks.count(), 3);
    EXPECT_TRUE(other->hasFocus()) << "the accelerator clicks without moving the focus";
}

TEST_F(StripButtonEvents, EnterClicksTheDefaultButtonAndEscapeTheCancelButton) {
    button->setDefault(true);
    auto* cancel = new TQVTButtonSmall(window.get());
    cancel->setGeometry(150, 10, 40, 20);
    cancel->setCancel(true);
    cancel->show();
    QSignalSpy defaults(button, &TSkinButtonBase::clicked);
    QSignalSpy cancels(cancel, &TSkinButtonBase::clicked);
    button->setFocus();
    other->setFocus();  // the default-active flag follows focus moves inside the window

    // Return with Shift and Escape with Control are ignored. Only the bare keys reach the default
    // and cancel buttons, and they do so even with the focus in the line edit.
    QTest::keyClick(other, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(other, Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_EQ(defaults.count(), 0);
    EXPECT_EQ(cancels.count(), 0);

    QTest::keyClick(other, Qt::Key_Return);
    EXPECT_EQ(defaults.count(), 1);
    QTest::keyClick(other, Qt::Key_Escape);
    EXPECT_EQ(cancels.count(), 1);

    // Clearing the default flag stops Return from clicking the button.
    button->setDefault(false);
    QTest::keyClick(other, Qt::Key_Return);
    EXPECT_EQ(defaults.count(), 1);
}

// In a QDialog the button sets the dialog's result before emitting clicked, and the dialog closes.
// In a plain widget the value is stored in its ModalResult property instead.
TEST(StripButtonModalResult, ClickSetsTheWindowsModalResult) {
    QDialog dialog;
    auto* ok = new TQVTButton(&dialog);
    ok->setModalResult(QDialog::Accepted);
    int seen = -1;
    QObject::connect(ok, &TSkinButtonBase::clicked, [&] { seen = dialog.result(); });
    dialog.open();
    ok->click();
    EXPECT_EQ(seen, QDialog::Accepted) << "the result is set before OnClick runs";
    EXPECT_FALSE(dialog.isVisible());

    QWidget window;
    auto* plain = new TQVTButton(&window);
    plain->setModalResult(7);
    plain->click();
    EXPECT_EQ(window.property("ModalResult").toInt(), 7);
}

}  // namespace
}  // namespace quill
