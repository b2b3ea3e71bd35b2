/*
 * Tests TLumScrollBox. It emits OnVScroll with the new position when its vertical bar moves and
 * OnMouseWheel for wheel events on its viewport. It draws its border colour at the edges, or its
 * own colour there once the border is hidden.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWheelEvent>

#include "widgets/LumScrollBox.h"

namespace quill {
namespace {

TEST(LumScrollBox, ReportsVerticalScrollsAndWheelAndDrawsItsBorder) {
    TLumScrollBox box;
    box.resize(200, 100);
    box.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->resize(180, 1000);
    box.setWidget(content);
    box.setBorderColor(QColor(1, 2, 3));
    box.show();

    QSignalSpy scrolls(&box, &TLumScrollBox::OnVScroll);
    QSignalSpy wheels(&box, &TLumScrollBox::OnMouseWheel);
    box.verticalScrollBar()->setValue(120);
    ASSERT_EQ(scrolls.count(), 1);
    EXPECT_EQ(scrolls.at(0).at(0).toInt(), 120);

    // A delta of -120 is one notch downward, so the box reports the wheel and also scrolls
    // further, which raises a second OnVScroll.
    QWheelEvent wheel(QPointF(50, 50), box.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(box.viewport(), &wheel);
    EXPECT_EQ(wheels.count(), 1);
    EXPECT_GT(box.verticalScrollBar()->value(), 120);
    EXPECT_EQ(scrolls.count(), 2);

    const QImage shown = box.grab().toImage();
    EXPECT_EQ(shown.pixelColor(0, 50), QColor(1, 2, 3));
    EXPECT_EQ(shown.pixelColor(100, 0), QColor(1, 2, 3));
    EXPECT_EQ(shown.pixelColor(100, 99), QColor(1, 2, 3));

    box.setColor(QColor(219, 226, 237));
    box.setBorderVisible(false);
    EXPECT_EQ(box.grab().toImage().pixelColor(0, 50), QColor(219, 226, 237));
}

}  // namespace
}  // namespace quill
