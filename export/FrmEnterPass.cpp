#include "export/FrmEnterPass.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <QWindow>
#include <algorithm>

#include "widgets/LumEdits.h"
#include "widgets/QVTButton.h"
#include "widgets/QVTButtonSmall.h"
#include "widgets/SkinArt.h"
#include "widgets/SkinFonts.h"
#include "widgets/SkinPanel.h"

namespace quill {

namespace {

const QColor kPromptColour{219, 219, 229};
constexpr int kTitleHeight = 30;
constexpr int kBottomHeight = 16;
constexpr int kCornerWidth = 16;
constexpr const char* kGreyText = "color: rgb(81, 81, 81);";

TQVTButtonSmall* titleButton(QWidget* parent, int left, const char* glyph, const QString& hint) {
    auto* button = new TQVTButtonSmall(parent);
    button->setGeometry(left, 6, 18, 18);
    button->setPictureArt(QString::fromLatin1(glyph));
    button->setPicTransColor(kGlyphTransparent);
    button->setPicTrans(true);
    button->setToolTip(hint);
    return button;
}

}  // namespace

QImage TFormEnterPass::renderFrame(QSize size, qreal ratio) {
    // In device pixels: each piece's edges at the device pixels of its edges in pixels, so the
    // pieces meet without a gap at any ratio; the side edges stay one device pixel wide.
    const auto d = [ratio](int logical) { return devicePixels(logical, ratio); };
    const int w = d(size.width()), h = d(size.height());
    QImage image(std::max(w, 0), std::max(h, 0), QImage::Format_ARGB32_Premultiplied);
    image.fill(kPromptColour);
    const auto art = [ratio](const char* name) {
        QImage piece = loadArt(QString::fromLatin1(name), ratio);
        piece.setDevicePixelRatio(1);
        return piece;
    };
    const int corner = d(kCornerWidth), title = d(kTitleHeight), bottom = d(kBottomHeight);
    QPainter painter(&image);
    painter.drawImage(0, 0, art("PROMPTTOPLEFT"));
    painter.drawImage(QRect(corner, 0, w - 2 * corner, title), art("PROMPTTOP"));
    painter.drawImage(w - corner, 0, art("PROMPTTOPRIGHT"));
    const QImage edge = art("PROMPTEDGE");
    const int sides = h - title - bottom;
    painter.drawImage(QRect(0, title, 1, sides), edge);
    painter.drawImage(QRect(w - 1, title, 1, sides), edge);
    painter.drawImage(0, h - bottom, art("PROMPTBOTTOMLEFT"));
    painter.drawImage(QRect(corner, h - bottom, w - 2 * corner, bottom), art("PROMPTBOTTOM"));
    painter.drawImage(w - corner, h - bottom, art("PROMPTBOTTOMRIGHT"));
    painter.end();
    image.setDevicePixelRatio(ratio);
    return image;
}

TFormEnterPass::TFormEnterPass(QWidget* mainWindow)
    : QDialog(mainWindow, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("FormEnterPass"));
    setModal(true);
    setFont(defaultControlFont());
    setFixedSize(431, 229);
    setAttribute(Qt::WA_OpaquePaintEvent);

    LabelDecryptResult = new QLabel(this);
    LabelDecryptResult->setGeometry(8, 40, 417, 57);
    // Centred across, from the top down: the message sits right under the title bar.
    LabelDecryptResult->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    LabelDecryptResult->setWordWrap(true);
    LabelDecryptResult->setFont(skinFont(QStringLiteral("Arial"), 13, true));
    LabelDecryptResult->setStyleSheet(QString::fromLatin1(kGreyText));

    Label1 = new QLabel(QStringLiteral("Enter Password:"), this);
    Label1->move(40, 112);
    Label1->setFont(defaultControlFont(true));
    Label1->setStyleSheet(QString::fromLatin1(kGreyText));
    Label1->adjustSize();

    Password = new TLumSafeEdit(this);
    Password->setObjectName(QStringLiteral("Password"));
    Password->setGeometry(136, 111, 233, 19);
    Password->setEchoMode(QLineEdit::Password);
    // An asterisk for every character, whatever the desktop's own mask character is.
    Password->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    Password->setMaxLength(32767);
    Password->OnKeyPress = [this](QChar& key) { PasswordKeyPress(key); };

    ButtonEnterPass = new TQVTButton(this);
    ButtonEnterPass->setGeometry(96, 157, 96, 29);
    ButtonEnterPass->setCaption(QStringLiteral("OK"));
    connect(ButtonEnterPass, &TQVTButton::clicked, this, &TFormEnterPass::ButtonEnterPassClick);

    CloseButton = new TQVTButton(this);
    CloseButton->setGeometry(239, 157, 92, 29);
    CloseButton->setCaption(QStringLiteral("Cancel"));
    CloseButton->setCancel(true);
    connect(CloseButton, &TQVTButton::clicked, this, &TFormEnterPass::CloseButtonClick);

    QVTButtonSmall1 = titleButton(this, 345, "GLYPHMINIMIZE", QStringLiteral("Minimize"));
    QVTButtonSmall3 = titleButton(this, 369, "GLYPHHELP", QStringLiteral("Help"));
    QVTButtonSmall2 = titleButton(this, 393, "GLYPHCLOSE", QStringLiteral("Close"));
    connect(QVTButtonSmall1, &TQVTButtonSmall::clicked, this, [this] {
        // The whole program goes to the taskbar, the main window with its prompt.
        if (QWidget* main = parentWidget()) main->showMinimized();
        showMinimized();
    });
    connect(QVTButtonSmall3, &TQVTButtonSmall::clicked, this, [this] {
        if (!HelpFile.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(HelpFile));
    });
    connect(QVTButtonSmall2, &TQVTButtonSmall::clicked, this, &TFormEnterPass::CloseButtonClick);

    Cancelled = false;
}

void TFormEnterPass::ButtonEnterPassClick() {
    EnteredPassword = Password->text();
    accept();
}

void TFormEnterPass::CloseButtonClick() {
    Cancelled = true;
    repaint();
    reject();
}

void TFormEnterPass::PasswordKeyPress(QChar& key) {
    if (key == QChar(13)) {
        key = QChar(0);
        ButtonEnterPass->click();
    }
}

void TFormEnterPass::showEvent(QShowEvent* event) {
    if (const QWidget* main = parentWidget()) {
        const QRect m = main->frameGeometry();
        move(m.left() + (m.width() - width()) / 2, m.top() + (m.height() - height()) / 2);
    }
    // The prompt's lines end in CR LF; the label breaks at the LF.
    LabelDecryptResult->setText(
        QString(PromptText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    setMask(roundedWindowRegion(size(), 25));
    QDialog::showEvent(event);
    Password->setFocus();
}

void TFormEnterPass::paintEvent(QPaintEvent*) {
    // Drawn for the dialog's size and the device pixels of its screen.
    if (frame_.deviceIndependentSize() != QSizeF(size()) ||
        frame_.devicePixelRatio() != devicePixelRatioF())
        frame_ = renderFrame(size(), devicePixelRatioF());
    QPainter painter(this);
    painter.drawImage(0, 0, frame_);
}

void TFormEnterPass::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    if (QWidget* grabber = mouseGrabber()) grabber->releaseMouse();
    if (QWindow* window = windowHandle()) window->startSystemMove();
}

void TFormEnterPass::keyPressEvent(QKeyEvent* event) {
    // Escape is Cancel, as the button says; the dialog's own handling would close the prompt
    // as the window system's close command does.
    if (event->key() == Qt::Key_Escape) {
        CloseButtonClick();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace quill
