#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>

#include "store/QuillSMSindexpanel.h"

namespace quill {
namespace {

void sendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button,
               Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// The rightmost column in the name's rectangle that holds a pixel of the colour.
int rightmostOf(const QImage& image, const QColor& colour) {
    int right = -1;
    for (int y = 5; y < 20; ++y)
        for (int x = 5; x < 100; ++x)
            if (image.pixelColor(x, y) == colour) right = std::max(right, x);
    return right;
}

TEST(QuillSMSIndexPanel, RendersTheNormalAndThePressedLook) {
    const IndexTexts texts{"Anna", "12", "See you", "Dec 12, 2026 18:04"};
    const QImage normal = renderIndexPanel(texts, false, 462, 10);
    const QImage pressed = renderIndexPanel(texts, true, 462, 10);
    ASSERT_EQ(normal.size(), QSize(462, 60));
    EXPECT_EQ(normal.pixelColor(300, 58), QColor(247, 247, 247));
    EXPECT_NE(pressed.pixelColor(300, 58), QColor(247, 247, 247));
    // The chevron sits at 445-451, 24-35 and nowhere else on the right.
    auto chevronPixels = [](const QImage& image) {
        int inside = 0;
        for (int y = 24; y < 36; ++y)
            for (int x = 445; x < 452; ++x)
                inside += image.pixelColor(x, y) != image.pixelColor(440, y);
        return inside;
    };
    EXPECT_GT(chevronPixels(normal), 5);
    EXPECT_GT(chevronPixels(pressed), 5);
    EXPECT_GT(rightmostOf(normal, Qt::black), 10);
    EXPECT_EQ(rightmostOf(pressed, Qt::black), -1);
}

TEST(QuillSMSIndexPanel, DrawsTheNameLargerFromTheSecondRenderingOn) {
    TQuillSMSIndexPanel entry(nullptr);
    entry.SetIndexTexts("Wide Name Here", "1", "text", "Jan 1, 2024 9:00");
    const int first = rightmostOf(entry.grab().toImage(), Qt::black);
    entry.SetPressed(true);
    entry.SetPressed(false);
    const int again = rightmostOf(entry.grab().toImage(), Qt::black);
    EXPECT_GT(again, first + 5);
}

TEST(QuillSMSIndexPanel, PressMoveAndReleaseDecideTheLookAndTheClick) {
    TQuillSMSIndexPanel entry(nullptr);
    entry.show();
    QSignalSpy clicks(&entry, &TQuillSMSIndexPanel::OnClick);
    const QPoint inside(50, 30), outside(50, 90);

    sendMouse(&entry, QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(entry.pressed());
    sendMouse(&entry, QEvent::MouseMove, inside + QPoint(1, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(entry.pressed());
    sendMouse(&entry, QEvent::MouseButtonRelease, inside, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_FALSE(entry.pressed());

    sendMouse(&entry, QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton);
    sendMouse(&entry, QEvent::MouseButtonRelease, outside, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_FALSE(entry.pressed());
}

}  // namespace
}  // namespace quill
