// The window's message area: the conversation list, the pages of bubbles of one conversation,
// the page buttons, the scrolling and the clearing of it all.
#include "store/ConversationView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <exception>

#include "store/DateText.h"
#include "store/MessageReader.h"
#include "store/QuillSMSindexpanel.h"
#include "store/QuillSMSpanel.h"
#include "store/ThumbnailCache.h"
#include "widgets/Button1.h"
#include "widgets/LumScrollBox.h"
#include "widgets/QVTButtonList.h"
#include "widgets/SkinPanel.h"
#include "widgets/StatusLine.h"
#include "widgets/WheelTurn.h"

namespace quill {

namespace {

constexpr int kPageLimit = 32600;  // a page ends once the column has passed this
// The compact pager's steps (the pager's row is pagerRow()).
constexpr int kStepWidth = 80;
// Up to this many pages, each has a numbered button (75 pixels wide or more, room for "Page n").
constexpr int kNumberedPagesMax = 6;
const QColor kPageButtonGrey{128, 128, 128};
constexpr qint64 kCountInterval = 20;  // ms between two counts on the status line

// A bubble gets a date caption when more than 21 minutes lie between its message and the one
// before. Judged in whole milliseconds, so that two times exactly 21 minutes apart are not taken
// for a hair more by the rounding of the date values.
bool wantsDateCaption(double date, double previous) {
    constexpr long long kGap = 21LL * 60 * 1000;
    return std::llround(std::abs(date - previous) * 86'400'000.0) > kGap;
}

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

int tagOf(const QObject* object) {
    return object->property("Tag").toInt();
}

void setCaptionColour(TQVTButtonList* button, const QColor& colour) {
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, colour);
    button->setPalette(palette);
}

}  // namespace

ConversationView::ConversationView(QWidget* window, TSkinPanel* header, QWidget* focusRest,
                                   StatusLine& status, BusyState& busy, LogSink log,
                                   OpenMode databaseMode, std::string timeSeparator, Hooks hooks)
    : window_(window),
      TopPanel(header),
      focusRest_(focusRest),
      status_(status),
      busy_(busy),
      log_(std::move(log)),
      databaseMode_(databaseMode),
      timeSeparator_(std::move(timeSeparator)),
      hooks_(std::move(hooks)),
      thumbnails_(std::make_unique<ThumbnailCache>()) {
    basePanelParent_ = new QWidget(window);
    basePanelParent_->setGeometry(218, 88, 480, 333);
    basePanel_ = new TLumScrollBox(basePanelParent_);
    basePanel_->setObjectName(QStringLiteral("BasePanel"));
    basePanel_->setProperty("Tag", 0);
    basePanel_->setGeometry(0, 0, 480, 333);
    basePanel_->setBorderVisible(false);
    basePanel_->setColor(QColor(219, 226, 237));
    basePanel_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    basePanel_->setWidgetResizable(true);
    basePanel_->setWidget(new QWidget);
    basePanel_->viewport()->installEventFilter(this);
    basePanel_->verticalScrollBar()->installEventFilter(this);
    // The scroll boxes take no focus of their own: the window scrolls them by the keyboard,
    // and the focus stays on a control that shows it.
    basePanel_->setFocusPolicy(Qt::NoFocus);

    buttonMessages_ = new TButton1(TopPanel);
    buttonMessages_->setCaption(QStringLiteral(" Messages"));
    buttonMessages_->move(6, 10);
    buttonMessages_->hide();
    connect(buttonMessages_, &TButton1::clicked, this, &ConversationView::BackToList);
    ChooseSaveFile = [this](const QString& proposedName) {
        return QFileDialog::getSaveFileName(window_, QString(), proposedName);
    };
}

ConversationView::~ConversationView() {
    try {
        FreeBasePanelComponent();
        FreeNewBasePanelComponent();
        thumbnails_->CancelPending();
        store_.ClearConversations();
    } catch (const std::exception& e) {
        log_(e.what());
    }
}

bool ConversationView::copyOptionsOpen() const {
    return hooks_.copyOptionsOpen && hooks_.copyOptionsOpen();
}

bool ConversationView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        if (isWheelTurn(*static_cast<QWheelEvent*>(event)))
            ScrollByWheelEvent(*static_cast<QWheelEvent*>(event));
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QWidget* ConversationView::pageContent(TLumScrollBox* page) {
    return page->widget();
}

// Sets the page's scroll range to what its shown entries and bubbles cover.
void ConversationView::fitPageContent(TLumScrollBox* page) {
    QWidget* content = pageContent(page);
    int bottom = 0;
    for (QObject* child : content->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isHidden())
            bottom = std::max(bottom, w->geometry().bottom() + 1);
    content->setMinimumHeight(bottom);
}

void ConversationView::GenerateSMSIndexPanel(const std::filesystem::path& messagePath,
                                             const std::filesystem::path& addressBookPath) {
    std::error_code ec;
    if (!std::filesystem::exists(messagePath, ec)) return;
    // Other messages replace those the copy options were opened for (a read-out that ends, an
    // archive handed over): the options close rather than copy the new ones under the old name.
    if (copyOptionsOpen() && hooks_.closeCopyOptions) hooks_.closeCopyOptions();
    emit ConversationsReplacing();
    FreeBasePanelComponent();
    FreeNewBasePanelComponent();
    // The last thing logged before a failure is its reason.
    std::string lastLogged;
    const auto log = [this, &lastLogged](const std::string& text) {
        log_(text);
        lastLogged = text;
    };
    const RebuildResult result =
        quill::GenerateSMSIndexPanel(store_, messagePath, addressBookPath, log, databaseMode_);
    if (result == RebuildResult::Failed) {
        constexpr std::string_view kLabel = "GenerateSMSIndexPanel:";
        if (lastLogged.starts_with(kLabel)) lastLogged.erase(0, kLabel.size());
        status_.ShowFailure(QStringLiteral("Cannot read the messages: ") + fromUtf8(lastLogged));
    }
    if (result != RebuildResult::Listed) return;
    try {
        ListConversations();
        status_.ClearFailureNotice(QStringLiteral("All SMS"));
        emit ConversationsRead();
    } catch (const std::exception& e) {
        status_.ReportFailure(
            "GenerateSMSIndexPanel:", QStringLiteral("Cannot list the conversations"), e);
    }
}

void ConversationView::ListConversations() {
    if (basePanel_->isHidden()) {
        basePanel_->show();
        basePanel_->repaint();
    }
    QWidget* content = pageContent(basePanel_);
    const ConversationList& index = store_.ConversationIndex;
    // Each entry is made at its row in the order chosen, so that none moves once shown; they
    // are made in the stored order, which the focus follows by the Tab key.
    const std::vector<std::size_t> rows = listRows();
    const int width = entryWidth();
    std::string date;
    for (std::size_t i = 0; i < index.Count(); ++i) {
        const ConversationList::Entry& entry = index[i];
        auto* panel = new TQuillSMSIndexPanel(content);
        panel->setGeometry(0, int(60 * rows[i]), width, kIndexPanelHeight);
        panel->setConversation(i);
        date.clear();
        AppendDateText(date, entry.Summary.Date, timeSeparator_);
        panel->SetIndexTexts(fromUtf8(entry.Summary.Name),
                             QByteArray(entry.Key.data(), qsizetype(entry.Key.size())),
                             fromUtf8(entry.Summary.Text), fromUtf8(date));
        // A screen reader reads the entry as its name, its count of messages and its date.
        panel->setMessageCount(i < store_.MessageLists.size() ? store_.MessageLists[i].size() : 0);
        panel->show();
        connect(panel, &TQuillSMSIndexPanel::OnClick, this, &ConversationView::OpenConversation);
    }
    content->setMinimumHeight(int(60 * index.Count()));
    basePanel_->verticalScrollBar()->setValue(0);
    buttonMessages_->hide();
    // The header names the conversation on view; with the list shown there is none.
    TopPanel->setCaption(QString());
    if (hooks_.offerCopyAll) hooks_.offerCopyAll();
    store_.SelectedPerson = kAllPersonKey;
}

TLumScrollBox* ConversationView::createExtraPage(int number) {
    auto* page = new TLumScrollBox(basePanelParent_);
    page->hide();
    page->setObjectName(QStringLiteral("NewBasePanel166_%1").arg(number));
    page->setProperty("Tag", number);
    page->setGeometry(basePanel_->geometry());
    page->setBorderVisible(false);
    page->setColor(basePanel_->Color());
    page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page->setWidgetResizable(true);
    page->setWidget(new QWidget);
    page->viewport()->installEventFilter(this);
    page->verticalScrollBar()->installEventFilter(this);
    page->setFocusPolicy(Qt::NoFocus);
    extraPages_.emplace_back(page);
    return page;
}

void ConversationView::createPageButtons(int pages) {
    ShowPager(pages, 0);
}

void ConversationView::ShowPager(int pages, int current) {
    for (auto it = pageButtons_.rbegin(); it != pageButtons_.rend(); ++it)
        delete it->data();
    pageButtons_.clear();
    pageCount_ = pages;
    currentPage_ = std::clamp(current, 0, std::max(pages - 1, 0));
    if (pages < 2) return;
    auto addButton = [this](const QString& caption, int left, int width) {
        auto* button = new TQVTButtonList(window_);
        button->setGeometry(left, pagerRow().top(), width, 22);
        QFont font = button->font();
        font.setBold(true);
        button->setFont(font);
        button->setCaption(caption);
        if (copyOptionsOpen()) button->setEnabled(false);
        button->show();
        pageButtons_.emplace_back(button);
        return button;
    };
    if (pages <= kNumberedPagesMax) {
        // A button per page, "Page 1" to "Page n", side by side.
        const int width = std::min(pagerRow().width() / pages, 100);
        for (int k = 0; k < pages; ++k) {
            TQVTButtonList* button = addButton(QStringLiteral("Page %1").arg(k + 1),
                                               pagerRow().left() + k * width, width);
            button->setObjectName(QStringLiteral("QVT_%1").arg(k));
            button->setProperty("Tag", k);
            setCaptionColour(button, k == currentPage_ ? QColor(Qt::black) : kPageButtonGrey);
            connect(button, &TQVTButtonList::clicked, this, [this, button] { ShowPageOf(button); });
        }
        return;
    }
    // More pages than numbered buttons can show readably: first, previous, "k / n", next and
    // last, whatever the count. A step that leads nowhere is grey and does nothing.
    const struct {
        const char* caption;
        int width;
        int target;  // the page it shows, or -1 for the position
    } parts[] = {
        {"First", kStepWidth, 0},
        {"Previous", kStepWidth, currentPage_ - 1},
        {nullptr, pagerRow().width() - 4 * kStepWidth, -1},
        {"Next", kStepWidth, currentPage_ + 1},
        {"Last", kStepWidth, pages - 1},
    };
    int left = pagerRow().left();
    for (const auto& part : parts) {
        if (!part.caption) {
            TQVTButtonList* position = addButton(
                QStringLiteral("%1 / %2").arg(currentPage_ + 1).arg(pages), left, part.width);
            position->setObjectName(QStringLiteral("QVT_Position"));
            setCaptionColour(position, Qt::black);
        } else {
            TQVTButtonList* step = addButton(QString::fromLatin1(part.caption), left, part.width);
            step->setObjectName(QStringLiteral("QVT_") + QString::fromLatin1(part.caption));
            const bool leads =
                part.target >= 0 && part.target < pages && part.target != currentPage_;
            setCaptionColour(step, leads ? QColor(Qt::black) : kPageButtonGrey);
            if (leads) {
                const int target = part.target;
                connect(step, &TQVTButtonList::clicked, this, [this, target] {
                    // Rebuilding the pager frees the button being clicked: after its click.
                    QTimer::singleShot(0, this, [this, target] { ShowMessagePage(target); });
                });
            }
        }
        left += part.width;
    }
}

void ConversationView::OpenConversation(TQuillSMSIndexPanel* entry) {
    if (copyOptionsOpen()) return;
    try {
        QWidget* content = pageContent(basePanel_);
        listScrollValue_ = basePanel_->verticalScrollBar()->value();
        openedEntryKey_ = entry ? entry->texts().key : QByteArray();
        clearMark();
        openConversation_.reset();
        // The focus leaves the list before its entries hide, for the status line, rather than
        // passing on to whatever control comes next (a key's release there would press it).
        if (QWidget* focused = QApplication::focusWidget();
            focused && content->isAncestorOf(focused))
            focusRest_->setFocus(Qt::OtherFocusReason);
        const QObjectList children = content->children();
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            if (auto* panel = qobject_cast<TQuillSMSIndexPanel*>(*it)) {
                panel->hide();
            } else if (auto* bubble = qobject_cast<TQuillSMSPanel*>(*it)) {
                delete bubble;
            }
        }
        FreeNewBasePanelComponent();
        fitPageContent(basePanel_);
        buttonMessages_->show();

        const auto c = entry ? store_.ConversationIndex.IndexOf(std::string_view(
                                   entry->texts().key.constData(), entry->texts().key.size()))
                             : std::nullopt;
        if (!c) return;
        openConversation_ = c;
        const std::string& summaryName = store_.ConversationIndex[*c].Summary.Name;
        const QString name = fromUtf8(summaryName);
        TopPanel->setCaption(name);
        if (hooks_.offerCopyOf) hooks_.offerCopyOf(name);
        // The copy finds the conversation by its name byte for byte: keep the bytes, not the
        // shown text, which replaces what is not valid UTF-8.
        store_.SelectedPerson = summaryName;

        const unsigned generation = viewGeneration_;
        const MessageList& messages = store_.MessageLists[*c];
        const std::size_t n = messages.size();
        int y = 10, pages = 0;
        double previous = 0;
        TLumScrollBox* page = basePanel_;
        QWidget* pageWidget = content;
        int pageBottom = 0;
        std::string date, spokenDate;
        QElapsedTimer sinceCount;
        for (std::size_t i = 0; i < n; ++i) {
            busy_.Hold(BusyState::Holder::Conversation);
            // The count is shown for the first and the last message and otherwise at most every
            // 20 ms: counting faster than a screen shows would cost more than the bubbles.
            if (i == 0 || i + 1 == n || sinceCount.hasExpired(kCountInterval)) {
                status_.SetNotifierText(QStringLiteral("Reading SMS %1/%2").arg(i + 1).arg(n));
                sinceCount.start();
            }
            if (i == 10) basePanel_->repaint();
            // The window's own pending work goes on; user input waits until the view is built.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            if (generation != viewGeneration_) {
                // The message area was cleared meanwhile (another source was opened): stop.
                busy_.Release(BusyState::Holder::Conversation);
                return;
            }
            bool pageStart = i == 0;
            if (y > kPageLimit) {
                pageWidget->setMinimumHeight(pageBottom);
                page = createExtraPage(++pages);
                pageWidget = pageContent(page);
                pageBottom = 0;
                y = 10;
                pageStart = true;
            }
            const TMSGItem& m = messages[i];
            auto* bubble = new TQuillSMSPanel(pageWidget);
            bubble->resize(bubbleWidth(), bubble->height());
            bubble->setSMSDirection(m.Flags == "2" ? sdIN : sdOUT);
            bubble->setObjectName(QStringLiteral("MSGPANEL%1%2").arg(*c).arg(i));
            bubble->setProperty("Message", qulonglong(i));
            date.clear();
            // Each page starts with a date, so that none is without one.
            if (pageStart || wantsDateCaption(m.Date, previous))
                AppendDateText(date, m.Date, timeSeparator_);
            previous = m.Date;
            bubble->move(0, y);
            if (attachmentSource_) {
                // Pictures show in their places; their thumbnails are asked for when painted.
                std::vector<BubbleAttachment> files = attachmentSource_(*c, i, m);
                if (!files.empty()) {
                    bubble->SetAttachments(std::move(files), thumbnails_.get());
                    bubble->OpenAttachment = [this](const BubbleAttachment& f) {
                        OpenAttachment(f);
                    };
                    bubble->SaveAttachmentAs = [this](const BubbleAttachment& f) {
                        SaveAttachmentAs(f);
                    };
                }
            }
            bubble->SetTexts(fromUtf8(m.Text), fromUtf8(date), fromUtf8(m.Sender));
            // A screen reader reads a bubble as who sent it, when, and its text.
            spokenDate.clear();
            AppendDateText(spokenDate, m.Date, timeSeparator_);
            bubble->setSpokenContext(!m.Sender.empty() ? fromUtf8(m.Sender)
                                     : m.Flags == "2"  ? name
                                                       : QStringLiteral("Me"),
                                     fromUtf8(spokenDate));
            bubble->show();
            y += bubble->height() + 10;
            // A page's scroll range is set once the page is full (growing it bubble by bubble
            // would repaint its scroll bar each time); the bubbles in view show all the same.
            pageBottom = std::max(pageBottom, bubble->y() + bubble->height());
            // An iPhone reported during the build keeps the window busy for its read-out.
            busy_.Release(BusyState::Holder::Conversation);
        }
        pageWidget->setMinimumHeight(pageBottom);
        if (pages >= 1) createPageButtons(pages + 1);
        status_.SetNotifierText(QStringLiteral("SMS from ") + fromUtf8(store_.SelectedPerson));
    } catch (const std::exception& e) {
        busy_.Release(BusyState::Holder::Conversation);
        status_.ReportFailure("SMSIndexClick:", QStringLiteral("Cannot show the conversation"), e);
    }
}

void ConversationView::ShowPageOf(QObject* pageButton) {
    auto* clicked = qobject_cast<TQVTButtonList*>(pageButton);
    if (!clicked) return;
    ShowMessagePage(tagOf(clicked));
}

void ConversationView::ShowMessagePage(int k) {
    if (k < 0 || k >= pageCount_) return;
    if (k == 0) {
        basePanel_->show();
        for (const auto& page : extraPages_)
            if (page && !page->isHidden()) page->hide();
    } else {
        if (!basePanel_->isHidden()) basePanel_->hide();
        for (const auto& page : extraPages_) {
            if (!page) continue;
            if (tagOf(page) == k)
                page->show();
            else
                page->hide();
        }
    }
    if (k == currentPage_) return;
    if (pageCount_ <= kNumberedPagesMax) {
        currentPage_ = k;
        for (const auto& button : pageButtons_)
            if (button)
                setCaptionColour(button, tagOf(button) == k ? QColor(Qt::black) : kPageButtonGrey);
    } else {
        ShowPager(pageCount_, k);
    }
}

TLumScrollBox* ConversationView::PageOnView() const {
    if (!basePanel_->isHidden()) return basePanel_;
    for (const auto& page : extraPages_)
        if (page && !page->isHidden()) return page;
    return nullptr;
}

void ConversationView::ScrollByWheel(int wheelDelta) {
    if (copyOptionsOpen()) return;
    TLumScrollBox* target = PageOnView();
    if (!target) return;
    QScrollBar* bar = target->verticalScrollBar();
    const int notch = QApplication::wheelScrollLines() * bar->singleStep();
    bar->setValue(bar->value() + (wheelDelta > 0 ? -notch : notch));
}

void ConversationView::ScrollByWheelEvent(const QWheelEvent& event) {
    if (copyOptionsOpen()) return;
    TLumScrollBox* target = PageOnView();
    if (!target) return;
    QScrollBar* bar = target->verticalScrollBar();
    // A touchpad tells the pixels its fingers moved: the page follows them exactly.
    if (const int pixels = event.pixelDelta().y(); pixels != 0) {
        wheelRemainder_ = 0;
        bar->setValue(bar->value() - pixels);
        return;
    }
    const int angle = event.angleDelta().y();
    // Whole notches (and a turn without a delta) scroll the lines of a notch.
    if (angle == 0 || angle % 120 == 0) {
        wheelRemainder_ = 0;
        for (int n = std::max(std::abs(angle) / 120, 1); n > 0; --n)
            ScrollByWheel(angle);
        return;
    }
    // A fine wheel's parts of a notch scroll as much of it.
    wheelRemainder_ += angle * QApplication::wheelScrollLines() * bar->singleStep();
    const int step = wheelRemainder_ / 120;
    wheelRemainder_ -= step * 120;
    if (step != 0) bar->setValue(bar->value() - step);
}

void ConversationView::ScrollPageOnView(QAbstractSlider::SliderAction action) {
    if (TLumScrollBox* page = PageOnView()) page->verticalScrollBar()->triggerAction(action);
}

bool ConversationView::BackOffered() const {
    return buttonMessages_->isVisible();
}

void ConversationView::HideBackButton() {
    if (buttonMessages_->isVisible()) buttonMessages_->hide();
}

void ConversationView::BackToList() {
    // The copy options stand for the conversation on view until they close.
    if (busy_.IsBusy() || copyOptionsOpen()) return;
    try {
        QWidget* content = pageContent(basePanel_);
        const QObjectList children = content->children();
        for (qsizetype i = children.size() - 1; i >= 0; --i) {
            if (auto* bubble = qobject_cast<TQuillSMSPanel*>(children[i])) {
                delete bubble;
                status_.SetNotifierText(QStringLiteral("Waiting for %1").arg(i));
            } else if (auto* panel = qobject_cast<TQuillSMSIndexPanel*>(children[i])) {
                panel->show();
            }
        }
        FreeNewBasePanelComponent();
        clearMark();
        openConversation_.reset();
        buttonMessages_->hide();
        if (basePanel_->isHidden()) basePanel_->show();
        fitPageContent(basePanel_);
        // The list comes back where it stood, with the focus on the entry that was open. The
        // scroll range follows the content's size at once, not at the next layout pass.
        content->resize(content->width(),
                        std::max(content->minimumHeight(), basePanel_->viewport()->height()));
        basePanel_->verticalScrollBar()->setValue(listScrollValue_);
        for (auto* entry : content->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly))
            if (!openedEntryKey_.isNull() && entry->texts().key == openedEntryKey_) {
                basePanel_->ensureWidgetVisible(entry, 0, 0);
                entry->setFocus(Qt::OtherFocusReason);
                break;
            }
        if (hooks_.offerCopyAll) hooks_.offerCopyAll();
        store_.SelectedPerson = kAllPersonKey;
        TopPanel->setCaption(QString());
        status_.SetNotifierText(QStringLiteral("All SMS"));
        emit ListShown();
    } catch (const std::exception& e) {
        status_.ReportFailure("Button1OnClick:", QStringLiteral("Cannot show the list"), e);
    }
}

void ConversationView::SetAttachmentSource(AttachmentSource source) {
    attachmentSource_ = std::move(source);
}

void ConversationView::FreeBasePanelComponent() {
    try {
        ++viewGeneration_;
        clearMark();
        openConversation_.reset();
        // The bubbles that asked for thumbnails are going: what has not begun is not made.
        thumbnails_->CancelPending();
        QWidget* content = pageContent(basePanel_);
        const QObjectList children = content->children();
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            auto* entry = qobject_cast<TQuillSMSIndexPanel*>(*it);
            if (entry && entry->clicking()) {
                // The list is being replaced from within this entry's own click (a conversation
                // it opened was still being built): it leaves the list now and is freed once its
                // click has returned.
                entry->hide();
                entry->setParent(nullptr);
                entry->deleteLater();
            } else if (entry || qobject_cast<TQuillSMSPanel*>(*it)) {
                delete *it;
            }
        }
        content->setMinimumHeight(0);
        emit MessageAreaCleared();
    } catch (const std::exception& e) {
        status_.ReportFailure(
            "FreeBasePanelComponent:", QStringLiteral("Cannot clear the messages"), e);
    }
}

void ConversationView::FreeNewBasePanelComponent() {
    try {
        ++viewGeneration_;
        for (auto it = pageButtons_.rbegin(); it != pageButtons_.rend(); ++it)
            delete it->data();
        pageButtons_.clear();
        pageCount_ = 0;
        currentPage_ = 0;
        for (auto it = extraPages_.rbegin(); it != extraPages_.rend(); ++it)
            delete it->data();
        extraPages_.clear();
    } catch (const std::exception& e) {
        status_.ReportFailure(
            "FreeNewBasePanelComponent:", QStringLiteral("Cannot clear the pages"), e);
    }
}

void ConversationView::HoldPager(bool hold) {
    for (const auto& button : pageButtons_)
        if (button) button->setEnabled(!hold);
}

void ConversationView::RepaintPageOnView() {
    if (basePanel_->isVisible()) {
        basePanel_->repaint();
        return;
    }
    for (QObject* child : basePanelParent_->children())
        if (auto* page = qobject_cast<TLumScrollBox*>(child); page && page->isVisible()) {
            page->repaint();
            return;
        }
}

// ---- Finding things: the list's order, a message shown and marked by its place ----

namespace {

// The mark over the bubble of a message found: a light band with a frame in the highlight
// colour, which lets the bubble show through and takes no input.
class BubbleMark : public QWidget {
public:
    explicit BubbleMark(QWidget* bubble) : QWidget(bubble) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(bubble->rect());
        setObjectName(QStringLiteral("BubbleMark"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(240, 150, 20), 2));
        painter.setBrush(QColor(255, 214, 90, 70));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
};

}  // namespace

void ConversationView::SetListOrder(ConversationOrder order) {
    if (order == listOrder_) return;
    listOrder_ = order;
    placeListEntries();
}

// The row of each conversation (by its position in the store) in the order chosen.
std::vector<std::size_t> ConversationView::listRows() const {
    const std::vector<std::size_t> order = OrderConversations(store_.ConversationIndex, listOrder_);
    std::vector<std::size_t> rows(order.size());
    for (std::size_t r = 0; r < order.size(); ++r)
        rows[order[r]] = r;
    return rows;
}

// Puts the list's entries in the order chosen, 60 pixels apart, the list scrolled to its top.
void ConversationView::placeListEntries() {
    const std::vector<std::size_t> rows = listRows();
    QWidget* content = pageContent(basePanel_);
    for (auto* entry : content->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly))
        if (entry->conversation() < rows.size())
            entry->move(0, int(60 * rows[entry->conversation()]));
    basePanel_->verticalScrollBar()->setValue(0);
}

void ConversationView::OpenConversationAt(std::size_t c) {
    if (c >= store_.ConversationIndex.Count() || busy_.IsBusy() || copyOptionsOpen()) return;
    // A conversation on view goes first, as the back button would do.
    if (openConversation_) BackToList();
    for (auto* entry :
         pageContent(basePanel_)->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly))
        if (entry->conversation() == c) {
            OpenConversation(entry);
            return;
        }
}

bool ConversationView::OpenMessage(std::size_t c, std::size_t m) {
    if (c >= store_.MessageLists.size() || m >= store_.MessageLists[c].size()) return false;
    OpenConversationAt(c);
    return openConversation_ == c && ShowMessageAt(m);
}

bool ConversationView::ShowMessageAt(std::size_t m) {
    if (!openConversation_) return false;
    std::vector<TLumScrollBox*> pages{basePanel_};
    for (const auto& page : extraPages_)
        if (page) pages.push_back(page);
    for (TLumScrollBox* page : pages)
        for (auto* bubble :
             pageContent(page)->findChildren<TQuillSMSPanel*>(Qt::FindDirectChildrenOnly)) {
            if (bubble->property("Message").toULongLong() != m) continue;
            ShowMessagePage(tagOf(page));
            // The page's scroll range follows its content now, not at the next layout pass.
            QWidget* content = pageContent(page);
            content->resize(content->width(),
                            std::max(content->minimumHeight(), page->viewport()->height()));
            page->verticalScrollBar()->setValue(std::max(0, bubble->y() - 20));
            clearMark();
            markFrame_ = new BubbleMark(bubble);
            markFrame_->show();
            markedMessage_ = m;
            return true;
        }
    return false;
}

std::optional<std::size_t> ConversationView::MarkedMessage() const {
    return markFrame_ ? markedMessage_ : std::nullopt;
}

void ConversationView::clearMark() {
    delete markFrame_.data();
    markedMessage_.reset();
}

// ---- end of finding things ----

}  // namespace quill
