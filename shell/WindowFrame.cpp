// The main window's size: its parts laid out for any size from the form's own, resizing from
// the frame's edges and corners, maximising from the title area, and the place kept with the
// settings.
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include "export/CopyFlow.h"
#include "export/CopyOptionsPanel.h"
#include "platform/Settings.h"
#include "shell/FrmMain.h"
#include "shell/LogClass.h"
#include "shell/WindowPlace.h"
#include "widgets/Button2.h"
#include "widgets/LumScrollBox.h"
#include "widgets/QVTButton.h"
#include "widgets/QVTButtonSmall.h"
#include "widgets/SkinPanel.h"

namespace quill {

namespace {

// How far in from the window's edge a press resizes, how far along from a corner it resizes
// both ways, and the square of each corner that resizes both ways (the rounded outline cuts the
// corner's outer pixels away: the grip reaches in past the curve).
constexpr int kGrip = 5;
constexpr int kCornerGrip = 16;
constexpr int kCornerSquare = 12;
// The title area: the band above the list and the header.
constexpr int kTitleHeight = 42;

}  // namespace

void TFormMain::LayOutForSize() {
    // Until every part is made, the form's own places stand.
    if (!conversations_ || !copy_) return;
    const int dx = std::max(width() - kMinimumWidth, 0);
    const int dy = std::max(height() - kMinimumHeight, 0);
    XP_ButtonSmall1->move(616 + dx, 10);
    XP_ButtonSmall2->move(640 + dx, 10);
    XP_ButtonSmall3->move(664 + dx, 10);
    Notifier->move(241 + dx / 2, 4);
    Label3->move(562 + dx, 442 + dy);
    ScrollBoxForTree->resize(211, 352 + dy);
    ButtonWebSite->move(69, 428 + dy);
    if (auto* left = findChild<QWidget*>(QStringLiteral("WEBSITELEFT"))) left->move(65, 428 + dy);
    if (auto* right = findChild<QWidget*>(QStringLiteral("WEBSITERIGHT")))
        right->move(145, 428 + dy);
    TopPanel->resize(480 + dx, 45);
    conversations_->SetArea(QRect(218, 88, 480 + dx, 333 + dy));
    // The copy button keeps 10 pixels from the header's right edge; the copy options stay in
    // the middle.
    if (TButton2* copyButton = copy_->ButtonCopySMS())
        copyButton->move(TopPanel->width() - copyButton->width() - 10, copyButton->y());
    if (QWidget* options = copy_->PanelOption()) options->move(144 + dx / 2, 80 + dy / 2);
    // Maximised, the window fills the screen to its corners.
    if (isMaximized() || isFullScreen())
        clearMask();
    else
        setMask(roundedWindowRegion(size(), 25));
}

Qt::Edges TFormMain::FrameEdgesAt(QPoint pos) const {
    if (isMaximized() || isFullScreen() || !rect().contains(pos)) return {};
    Qt::Edges edges;
    const bool cornerX = pos.x() < kCornerSquare || pos.x() >= width() - kCornerSquare;
    const bool cornerY = pos.y() < kCornerSquare || pos.y() >= height() - kCornerSquare;
    if (cornerX && cornerY) {
        edges |= pos.x() < kCornerSquare ? Qt::LeftEdge : Qt::RightEdge;
        edges |= pos.y() < kCornerSquare ? Qt::TopEdge : Qt::BottomEdge;
        return edges;
    }
    const bool nearLeft = pos.x() < kGrip, nearRight = pos.x() >= width() - kGrip;
    const bool nearTop = pos.y() < kGrip, nearBottom = pos.y() >= height() - kGrip;
    // Along the edges near a corner, the press takes both edges of that corner.
    const bool leftBand = pos.x() < kCornerGrip, rightBand = pos.x() >= width() - kCornerGrip;
    const bool topBand = pos.y() < kCornerGrip, bottomBand = pos.y() >= height() - kCornerGrip;
    if (nearLeft || ((nearTop || nearBottom) && leftBand)) edges |= Qt::LeftEdge;
    if (nearRight || ((nearTop || nearBottom) && rightBand)) edges |= Qt::RightEdge;
    if (nearTop || ((nearLeft || nearRight) && topBand)) edges |= Qt::TopEdge;
    if (nearBottom || ((nearLeft || nearRight) && bottomBand)) edges |= Qt::BottomEdge;
    return edges;
}

bool TFormMain::InTitleArea(QPoint pos) const {
    return pos.y() >= 0 && pos.y() < kTitleHeight && FrameEdgesAt(pos) == Qt::Edges{};
}

bool TFormMain::FollowOwnResize(QEvent* event) {
    if (!ownResize_) return false;
    if (event->type() == QEvent::MouseButtonRelease) {
        ownResize_.reset();
        return true;
    }
    if (event->type() != QEvent::MouseMove) return false;
    const auto* move = static_cast<QMouseEvent*>(event);
    if (!(move->buttons() & Qt::LeftButton)) {
        ownResize_.reset();
        return false;
    }
    const QPoint d = move->globalPosition().toPoint() - ownResize_->pointer;
    QRect r = ownResize_->start;
    const QSize least = minimumSize();
    // The edge that moves follows the pointer; the opposite one stays, also at the smallest size.
    if (ownResize_->edges & Qt::LeftEdge)
        r.setLeft(std::min(r.left() + d.x(), r.right() + 1 - least.width()));
    if (ownResize_->edges & Qt::RightEdge)
        r.setRight(std::max(r.right() + d.x(), r.left() + least.width() - 1));
    if (ownResize_->edges & Qt::TopEdge)
        r.setTop(std::min(r.top() + d.y(), r.bottom() + 1 - least.height()));
    if (ownResize_->edges & Qt::BottomEdge)
        r.setBottom(std::max(r.bottom() + d.y(), r.top() + least.height() - 1));
    if (r != geometry()) setGeometry(r);
    return true;
}

void TFormMain::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton && InTitleArea(pos) &&
        (childAt(pos) == nullptr || childAt(pos) == Label2)) {
        pressedOnFrame_ = false;
        if (isMaximized())
            showNormal();
        else
            showMaximized();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void TFormMain::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) LayOutForSize();
}

void TFormMain::ReadWindowPlace() {
    placeRead_ = true;
    const std::optional<QRect> saved = parseWindowPlace(settings_->value(kWindowPlaceSetting));
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (saved && primary) {
        QList<QRect> screens;
        for (const QScreen* s : QGuiApplication::screens())
            screens.append(s->availableGeometry());
        setGeometry(placeOnScreens(*saved, screens, primary->availableGeometry(),
                                   QSize(kMinimumWidth, kMinimumHeight), kTitleHeight));
    } else if (const QScreen* s = screen()) {
        // The first start: the form's size, centred.
        const QRect area = s->geometry();
        move(area.left() + (area.width() - width()) / 2,
             area.top() + (area.height() - height()) / 2);
    }
    if (settings_->value(kWindowMaximizedSetting) == QLatin1String("1"))
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TFormMain::WriteWindowPlace() {
    // A window never shown has no place of its own to keep.
    if (!placeRead_) return;
    const bool maximised = isMaximized();
    const QRect normal = maximised && normalGeometry().isValid() ? normalGeometry() : geometry();
    settings_->setValue(kWindowPlaceSetting, windowPlaceText(normal));
    settings_->setValue(kWindowMaximizedSetting,
                        maximised ? QStringLiteral("1") : QStringLiteral("0"));
}

}  // namespace quill
