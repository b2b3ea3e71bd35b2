/*
 * Tests TLumSafeEdit. Its OnKeyPress hook sees each typed character first and may change or clear
 * it; after that, typed single quotes become double quotes and square brackets become parentheses,
 * while pasted text is left alone. Its Color() and its one-pixel border follow the enabled state.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include "widgets/LumEdits.h"

namespace quill {
namespace {

TEST(LumSafeEdit, TypedCharactersAreReplacedAfterOnKeyPressPastedTextIsNot) {
    TLumSafeEdit edit;
    QString seen;
    edit.OnKeyPress = [&seen](QChar& key) {
        seen += key;
        if (key == u'x') key = QChar();  // dropped
        if (key == u'y') key = u'[';     // replaced later like a typed "["
    };
    // The typed y becomes [ in the hook and then ( like a typed [, and the cleared x is never
    // inserted.
    QTest::keyClicks(&edit, "a'[b]xy");
    EXPECT_EQ(edit.text().toStdString(), "a\"(b)(");
    EXPECT_EQ(seen, "a'[b]xy") << "OnKeyPress sees what was typed";

    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(seen.back(), QChar(13));

    edit.clear();
    QApplication::clipboard()->setText("it's [1]");
    edit.paste();
    EXPECT_EQ(edit.text(), "it's [1]");
}

TEST(LumCustomEdit, ColoursFollowTheEnabledState) {
    TLumSafeEdit edit;
    edit.resize(120, 19);
    edit.setBorderColor(QColor(10, 120, 30));
    edit.setBackColor(QColor(255, 240, 200));
    edit.setDisabledColor(QColor(200, 200, 210));
    EXPECT_EQ(edit.Color(), QColor(255, 240, 200));

    edit.setEnabled(false);
    EXPECT_EQ(edit.Color(), QColor(200, 200, 210));
    edit.setBackColor(Qt::blue);  // applies only while enabled
    EXPECT_EQ(edit.Color(), QColor(200, 200, 210));

    // Re-enabling shows white, neither the earlier back colour nor the blue set while disabled,
    // and the border colour lines every edge.
    edit.setEnabled(true);
    EXPECT_EQ(edit.Color(), QColor(Qt::white));
    const QImage shown = edit.grab().toImage();
    EXPECT_EQ(shown.pixelColor(60, 9), QColor(Qt::white));
    for (const QPoint corner : {QPoint(0, 0), QPoint(119, 0), QPoint(0, 18), QPoint(119, 18),
                                QPoint(60, 0), QPoint(0, 9)})
        EXPECT_EQ(shown.pixelColor(corner), QColor(10, 120, 30)) << corner.x() << "," << corner.y();
}

}  // namespace
}  // namespace quill
