// The archive file type of the desktop: registered at every start, so that it always names the
// program file that was started last.
#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <exception>

#include "platform/FileAssociation.h"
#include "shell/FrmMain.h"
#include "shell/LogClass.h"

namespace quill {

QImage TFormMain::RenderArchiveIcon(int size) {
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 48.0, size / 48.0);
    // A dark tile in the window's colours with a yellow speech bubble and a padlock.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(41, 43, 55));
    painter.drawRoundedRect(QRectF(2, 2, 44, 44), 8, 8);
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(7, 8, 30, 20), 7, 7);
    bubble.moveTo(13, 26);
    bubble.lineTo(11, 34);
    bubble.lineTo(21, 27);
    painter.setBrush(QColor(245, 255, 91));
    painter.drawPath(bubble.simplified());
    painter.setBrush(QColor(41, 43, 55));
    for (int dot = 0; dot < 3; ++dot)
        painter.drawEllipse(QPointF(15 + 7 * dot, 18), 2.2, 2.2);
    painter.setPen(QPen(QColor(209, 215, 226), 2.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(29, 25, 10, 11), 0, 180 * 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(209, 215, 226));
    painter.drawRoundedRect(QRectF(27, 30, 14, 11), 2, 2);
    return icon;
}

void TFormMain::SetAssociatedExt() {
    try {
        FileTypeRegistration type;
        type.extension = QStringLiteral(".orbx");
        type.typeName = QStringLiteral("QuillSMS.orbx");
        type.program = QCoreApplication::applicationFilePath();
        type.contentType = QString::fromLatin1(kArchiveContentType);
        type.icon = RenderArchiveIcon(48);
        type.displayName = QStringLiteral("Quillet SMS Encrypt File");
        type.programName = QString::fromLatin1(kApplicationTitle);
        RegisterFileType(type);
    } catch (const std::exception& e) {
        ReportFailure("SetAssociatedExt:", QStringLiteral("Cannot register .orbx files"), e);
    }
}

}  // namespace quill
