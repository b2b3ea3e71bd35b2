// The message area's size: the window can be resized, and the area with it.
#include <QScrollBar>

#include "store/ConversationView.h"
#include "store/QuillSMSindexpanel.h"
#include "store/QuillSMSpanel.h"
#include "widgets/LumScrollBox.h"

namespace quill {

namespace {

// The message area of the form's size; entries and bubbles are made for it and grow with it.
constexpr int kStandardAreaWidth = 480;

}  // namespace

int ConversationView::entryWidth() const {
    return kIndexPanelWidth + std::max(basePanelParent_->width() - kStandardAreaWidth, 0);
}

int ConversationView::bubbleWidth() const {
    return kBubbleWidth + std::max(basePanelParent_->width() - kStandardAreaWidth, 0);
}

QRect ConversationView::pagerRow() const {
    // One pixel below the area, 2 pixels in from its left, leaving room at the right.
    const QRect area = basePanelParent_->geometry();
    return {area.left() + 2, area.top() + area.height() + 1, area.width() - 30, 22};
}

void ConversationView::restackBubbles(TLumScrollBox* page) {
    QWidget* content = pageContent(page);
    int y = 10, bottom = -1;
    for (QObject* child : content->children())
        if (auto* bubble = qobject_cast<TQuillSMSPanel*>(child)) {
            bubble->move(0, y);
            y += bubble->height() + 10;
            bottom = bubble->y() + bubble->height();
        }
    if (bottom >= 0) content->setMinimumHeight(bottom);
}

void ConversationView::SetArea(const QRect& area) {
    const int oldWidth = basePanelParent_->width();
    basePanelParent_->setGeometry(area);
    basePanel_->setGeometry(0, 0, area.width(), area.height());
    for (const auto& page : extraPages_)
        if (page) page->setGeometry(basePanel_->geometry());
    if (area.width() != oldWidth) {
        for (auto* entry : pageContent(basePanel_)
                               ->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly))
            entry->resize(entryWidth(), entry->height());
        // The bubbles rewrap; the page on view keeps its place in proportion.
        std::vector<TLumScrollBox*> pages{basePanel_};
        for (const auto& page : extraPages_)
            if (page) pages.push_back(page);
        for (TLumScrollBox* page : pages) {
            QScrollBar* bar = page->verticalScrollBar();
            const double at = bar->maximum() > 0 ? double(bar->value()) / bar->maximum() : 0;
            bool hasBubbles = false;
            for (auto* bubble :
                 pageContent(page)->findChildren<TQuillSMSPanel*>(Qt::FindDirectChildrenOnly)) {
                bubble->SetPanelWidth(bubbleWidth());
                hasBubbles = true;
            }
            if (!hasBubbles) continue;
            restackBubbles(page);
            QWidget* content = pageContent(page);
            content->resize(content->width(),
                            std::max(content->minimumHeight(), page->viewport()->height()));
            bar->setValue(int(at * bar->maximum() + 0.5));
        }
    }
    if (pageCount_ >= 2) ShowPager(pageCount_, currentPage_);
}

}  // namespace quill
