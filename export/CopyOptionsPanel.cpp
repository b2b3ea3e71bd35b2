#include "export/CopyOptionsPanel.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QValidator>
#include <algorithm>

#include "widgets/Gauge.h"
#include "widgets/LumEdits.h"
#include "widgets/SkinFonts.h"
#include "widgets/XP_Button_Small.h"
#include "widgets/XP_CheckBox.h"
#include "widgets/XP_RadioBox.h"

namespace quill {

namespace {

// Accepts a text of at most `max` characters (code points).
class CharacterLimit : public QValidator {
public:
    CharacterLimit(int max, QObject* parent) : QValidator(parent), max_(max) {}
    State validate(QString& input, int&) const override {
        return input.toUcs4().size() <= max_ ? Acceptable : Invalid;
    }

private:
    int max_;
};

const QColor kPanelColour{187, 194, 205};
const QColor kTitleColour{81, 81, 81};
const QColor kLabelGrey{128, 128, 128};

// Shows every character of a password edit as "*", whatever the platform's style would use.
class StarPasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QLabel* label(QWidget* parent, const QString& text, int left, int top, const QColor& colour) {
    auto* l = new QLabel(text, parent);
    l->setFont(defaultControlFont(true));
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    l->move(left, top);
    l->adjustSize();
    return l;
}

template <typename Box>
Box* box(QWidget* parent, const QString& caption, const QRect& place) {
    auto* b = new Box(parent);
    b->setCaption(caption);
    b->setColor(kPanelColour);
    b->setGeometry(place);
    return b;
}

}  // namespace

TPanelOption::TPanelOption(QWidget* parent) : TSkinPanel(parent) {
    setObjectName(QStringLiteral("PanelOption"));
    // Takes the focus when it opens, so that Escape reaches it.
    setFocusPolicy(Qt::ClickFocus);
    setGeometry(144, 80, 417, 289);
    setColours(kPanelColour, kPanelColour, QColor(141, 141, 141));
    hide();

    PanelOptionTitle = new QLabel(this);
    PanelOptionTitle->setGeometry(16, 8, 385, 49);
    PanelOptionTitle->setAlignment(Qt::AlignCenter);
    PanelOptionTitle->setWordWrap(true);
    PanelOptionTitle->setFont(skinFont(QStringLiteral("MS Sans Serif"), 12, true));
    QPalette titlePalette = PanelOptionTitle->palette();
    titlePalette.setColor(QPalette::WindowText, kTitleColour);
    PanelOptionTitle->setPalette(titlePalette);

    Label4 = label(this, QStringLiteral("1. Choose File Type:"), 8, 54, kLabelGrey);
    RadioBoxorbx =
        box<TXP_RadioBox>(this, QStringLiteral("Save as orbx datebase (.orbx)"), {24, 71, 169, 17});
    RadioBoxorbx->setChecked(true);
    // As wide as the box above it: the caption needs a few pixels more than 121 in this font.
    RadioBoxtxt =
        box<TXP_RadioBox>(this, QStringLiteral("Save as text file ( .txt)"), {24, 88, 169, 17});
    RadioBoxxls =
        box<TXP_RadioBox>(this, QStringLiteral("Save as Excel file ( .xls)"), {216, 90, 129, 17});
    RadioBoxxls->hide();
    // Beside the text file, in the place of the spreadsheet box that never shows.
    RadioBoxhtml =
        box<TXP_RadioBox>(this, QStringLiteral("Save as web page (.html)"), {216, 88, 169, 17});

    Label1 = label(this, QStringLiteral("2.Choose File Path :"), 8, 121, kLabelGrey);
    Path = new TLumSafeEdit(this);
    Path->setGeometry(16, 143, 358, 19);
    Path->setReadOnly(true);
    ButtonOpen = new TXP_ButtonSmall(this);
    ButtonOpen->setCaption(QStringLiteral("..."));
    ButtonOpen->setGeometry(373, 143, 30, 19);

    Label5 = label(this, QStringLiteral("3.Advanced Options:"), 8, 176, kLabelGrey);
    CheckBoxProtectByPass = box<TXP_CheckBox>(
        this, QStringLiteral("Protect By Password ( orbx file only):"), {24, 192, 201, 17});
    GaugePassStrong = new TGauge(this);
    GaugePassStrong->setGeometry(235, 188, 128, 24);
    GaugePassStrong->setRange(0, kMaxPasswordLength);
    GaugePassStrong->hide();
    Password = new TLumSafeEdit(this);
    Password->setGeometry(237, 191, 124, 19);
    // The limit counts characters, not the UTF-16 units of Qt's own length limit, so that a
    // password of 20 characters outside the basic plane fits too.
    Password->setMaxLength(2 * kMaxPasswordLength);
    Password->setValidator(new CharacterLimit(kMaxPasswordLength, Password));
    Password->setEchoMode(QLineEdit::Password);
    auto* stars = new StarPasswordStyle;
    stars->setParent(Password);
    Password->setStyle(stars);
    Password->setEnabled(false);
    Password->hide();
    Label6 =
        label(this, QStringLiteral("Remember password! You won't open ORBX file if lost password."),
              48, 216, Qt::black);
    Label6->hide();
    LabelPasswordMissing =
        label(this, QString::fromLatin1(kPasswordMissingText), 48, 216, QColor(176, 0, 0));
    LabelPasswordMissing->hide();

    sPanel1 = new TSkinPanel(this);
    sPanel1->setGeometry(1, 243, 416, 45);
    sPanel1->setColours(QColor(209, 215, 226), QColor(170, 178, 194), QColor());
}

void TPanelOption::setPathText(const QString& path) {
    Path->setText(path);
    Path->setToolTip(path);
}

void TPanelOption::setPasswordMissing(bool missing) {
    if (missing) {
        Label6->hide();
        LabelPasswordMissing->show();
    } else if (LabelPasswordMissing->isVisibleTo(this)) {
        LabelPasswordMissing->hide();
        // The reminder is back where it was, while the password edit shows.
        Label6->setVisible(Password->isVisibleTo(this));
    }
}

bool TPanelOption::passwordMissingShown() const {
    return LabelPasswordMissing->isVisibleTo(this);
}

bool TPanelOption::event(QEvent* event) {
    // Escape belongs to the panel while it is open, before any shortcut of the window.
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        event->accept();
        return true;
    }
    return TSkinPanel::event(event);
}

void TPanelOption::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        emit cancelRequested();
        return;
    }
    TSkinPanel::keyPressEvent(event);
}

void TPanelOption::showEvent(QShowEvent* event) {
    TSkinPanel::showEvent(event);
    if (!event->spontaneous()) emit shownChanged(true);
}

void TPanelOption::hideEvent(QHideEvent* event) {
    TSkinPanel::hideEvent(event);
    if (!event->spontaneous()) emit shownChanged(false);
}

void TPanelOption::mousePressEvent(QMouseEvent* event) {
    // Presses on the labels and the bottom strip end up here too: they take no mouse input.
    if (event->button() == Qt::LeftButton)
        grabOffset_ = event->globalPosition().toPoint() - mapToGlobal(QPoint(0, 0));
    TSkinPanel::mousePressEvent(event);
}

void TPanelOption::mouseMoveEvent(QMouseEvent* event) {
    PanelOptionMouseMove(event);
}

void TPanelOption::PanelOptionMouseMove(QMouseEvent* event) {
    QWidget* window = parentWidget();
    if (!(event->buttons() & Qt::LeftButton) || !window) return;
    const QPoint wanted = window->mapFromGlobal(event->globalPosition().toPoint() - grabOffset_);
    move(std::clamp(wanted.x(), 0, std::max(0, window->width() - width())),
         std::clamp(wanted.y(), 0, std::max(0, window->height() - height())));
}

}  // namespace quill
