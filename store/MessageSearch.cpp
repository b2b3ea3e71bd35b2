// Finding things in the messages read: the search field, the results over the message area,
// the next and previous match in a conversation, the list's order and going to a date.
#include "store/MessageSearch.h"

#include <QDate>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <algorithm>
#include <exception>

#include "platform/Settings.h"
#include "store/ConversationView.h"
#include "store/DateText.h"
#include "widgets/Button1.h"
#include "widgets/LumScrollBox.h"
#include "widgets/QVTButtonList.h"
#include "widgets/SkinFonts.h"
#include "widgets/SkinPanel.h"
#include "widgets/StatusLine.h"

namespace quill {

namespace {

// The rows of results made at most; the status line counts every message found.
constexpr std::size_t kRowsShown = 300;
// How long the first look through the index may take before the rows show, and each later
// slice of the gathering (which runs between the user's keys).
constexpr int kFirstSliceMs = 40;
constexpr int kLaterSliceMs = 15;
constexpr int kRowHeight = 60;

const QColor kRowBack{247, 247, 247};
const QColor kRowSelected{222, 232, 248};
const QColor kNameColour{0, 0, 0};
const QColor kLineColour{110, 110, 110};
const QColor kDateColour{120, 163, 229};
const QColor kMatchBack{255, 214, 90};

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The UTF-16 place of a byte range of a UTF-8 text.
std::pair<int, int> utf16Range(std::string_view text, TextRange range) {
    const int from = int(fromUtf8(text.substr(0, range.Begin)).size());
    const int length = int(fromUtf8(text.substr(range.Begin, range.End - range.Begin)).size());
    return {from, length};
}

// Days since 1899-12-30, the store's dates, of the start of a day.
double dayValue(const QDate& day) {
    return double(QDate(1899, 12, 30).daysTo(day));
}

// Draws a line of text cut at the right with "…", the match on a highlight.
void drawMarked(QPainter& painter, const QRect& room, const QString& text, int from, int length,
                const QColor& colour) {
    const QFontMetrics metrics = painter.fontMetrics();
    const QString shown = metrics.elidedText(text, Qt::ElideRight, room.width());
    painter.setPen(colour);
    if (length > 0 && from < shown.size()) {
        const int left = room.left() + metrics.horizontalAdvance(shown.left(from));
        const int width = metrics.horizontalAdvance(shown.mid(from, length));
        painter.fillRect(
            QRect(left, room.top(), std::min(width, room.right() - left), room.height()),
            kMatchBack);
    }
    painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

}  // namespace

// ---- The field ----

SearchEdit::SearchEdit(QWidget* parent) : TLumCustomEdit(parent) {
    setPlaceholderText(QStringLiteral("Search"));
    setFrame(false);
    setFont(skinFont(QStringLiteral("MS Sans Serif"), 11));
    setTextMargins(3, 0, 3, 0);
    setObjectName(QStringLiteral("SearchField"));
}

void SearchEdit::keyPressEvent(QKeyEvent* event) {
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::NoModifier) {
        switch (event->key()) {
            case Qt::Key_Escape:
                emit escapePressed();
                event->accept();
                return;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                emit enterPressed();
                event->accept();
                return;
            case Qt::Key_Up:
                emit stepPressed(-1);
                event->accept();
                return;
            case Qt::Key_Down:
                emit stepPressed(1);
                event->accept();
                return;
            default:
                break;
        }
    }
    TLumCustomEdit::keyPressEvent(event);
}

void SearchEdit::paintEvent(QPaintEvent* event) {
    TLumCustomEdit::paintEvent(event);
    QPainter painter(this);
    painter.setPen(BorderColor());
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- A row of results ----

SearchResultRow::SearchResultRow(QWidget* parent, std::size_t conversation,
                                 std::optional<std::size_t> message, Texts texts)
    : QWidget(parent), conversation_(conversation), message_(message), texts_(std::move(texts)) {
    resize(462, kRowHeight);
    setCursor(Qt::PointingHandCursor);
}

QString SearchResultRow::MatchedText() const {
    if (texts_.lineMatchLength > 0)
        return texts_.line.mid(texts_.lineMatchFrom, texts_.lineMatchLength);
    return texts_.name.mid(texts_.nameMatchFrom, texts_.nameMatchLength);
}

void SearchResultRow::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

void SearchResultRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), selected_ ? kRowSelected : kRowBack);
    painter.setPen(QColor(225, 225, 225));
    painter.drawLine(0, height() - 1, width(), height() - 1);
    painter.setFont(skinFont(QStringLiteral("MS Sans Serif"), 13));
    const int dateWidth = painter.fontMetrics().horizontalAdvance(texts_.date);
    painter.setPen(kDateColour);
    painter.drawText(QRect(width() - 17 - dateWidth, 5, dateWidth, 16),
                     Qt::AlignRight | Qt::AlignVCenter, texts_.date);
    painter.setFont(skinFont(QStringLiteral("MS Sans Serif"), 13, true));
    drawMarked(painter, QRect(5, 5, width() - dateWidth - 30, 16), texts_.name,
               texts_.nameMatchFrom, texts_.nameMatchLength, kNameColour);
    painter.setFont(skinFont(QStringLiteral("MS Sans Serif"), 11));
    drawMarked(painter, QRect(5, 28, width() - 22, 16), texts_.line, texts_.lineMatchFrom,
               texts_.lineMatchLength, kLineColour);
}

void SearchResultRow::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit activated(this);
}

// ---- The search ----

MessageSearch::MessageSearch(QWidget* window, TSkinPanel* header, QWidget* focusRest,
                             ConversationView& view, StatusLine& status, LogSink log,
                             std::string timeSeparator)
    : window_(window),
      header_(header),
      focusRest_(focusRest),
      view_(view),
      status_(status),
      log_(std::move(log)),
      timeSeparator_(std::move(timeSeparator)) {
    // The order choice sits where the back button does, which shows only with a conversation;
    // the field and its two buttons follow. All of them show once there are messages to find.
    orderButton_ = new TQVTButtonList(header_);
    orderButton_->setObjectName(QStringLiteral("ListOrderButton"));
    orderButton_->setGeometry(6, 12, 90, 22);
    connect(orderButton_, &TQVTButtonList::clicked, this, &MessageSearch::popOrderMenu);
    field_ = new SearchEdit(header_);
    field_->setGeometry(100, 12, 130, 22);
    previous_ = new TQVTButtonList(header_);
    previous_->setObjectName(QStringLiteral("SearchPrevious"));
    previous_->setGeometry(232, 12, 22, 22);
    previous_->setCaption(QStringLiteral("\u25B2"));
    previous_->setToolTip(QStringLiteral("Previous match in this conversation (Shift+F3)"));
    next_ = new TQVTButtonList(header_);
    next_->setObjectName(QStringLiteral("SearchNext"));
    next_->setGeometry(255, 12, 22, 22);
    next_->setCaption(QStringLiteral("\u25BC"));
    next_->setToolTip(QStringLiteral("Next match in this conversation (F3)"));
    for (QWidget* w : {static_cast<QWidget*>(orderButton_), static_cast<QWidget*>(field_),
                       static_cast<QWidget*>(previous_), static_cast<QWidget*>(next_)})
        w->hide();
    updateOrderCaption();
    connect(previous_, &TQVTButtonList::clicked, this, [this] { FindNextInConversation(true); });
    connect(next_, &TQVTButtonList::clicked, this, [this] { FindNextInConversation(false); });
    connect(field_, &QLineEdit::textChanged, this, &MessageSearch::restart);
    connect(field_, &SearchEdit::escapePressed, this, &MessageSearch::ClearSearch);
    // Enter opens the chosen result; with a conversation on view it finds the next match there.
    connect(field_, &SearchEdit::enterPressed, this, [this] {
        if (view_.OpenConversationIndex())
            FindNextInConversation(false);
        else
            OpenResult(selected_);
    });
    connect(field_, &SearchEdit::stepPressed, this, [this](int step) {
        if (rows_.empty()) return;
        const auto last = rows_.size() - 1;
        select(step < 0 ? (selected_ == 0 ? 0 : selected_ - 1) : std::min(selected_ + 1, last));
    });

    // The results cover the message area, above the list and the pages, while a search shows.
    QWidget* area = view_.BasePanelParent();
    results_ = new TLumScrollBox(area);
    results_->setObjectName(QStringLiteral("SearchResults"));
    results_->setGeometry(0, 0, area->width(), area->height());
    results_->setBorderVisible(false);
    results_->setColor(QColor(219, 226, 237));
    results_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    results_->setWidgetResizable(true);
    results_->setWidget(new QWidget);
    results_->setFocusPolicy(Qt::NoFocus);
    results_->hide();
    auto* empty = new QLabel(results_->widget());
    empty->setObjectName(QStringLiteral("SearchEmptyText"));
    empty->setGeometry(10, 20, 440, 40);
    empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    empty->setWordWrap(true);
    empty->setFont(skinFont(QStringLiteral("MS Sans Serif"), 13, true));
    empty->setStyleSheet(QStringLiteral("color: rgb(90, 98, 124);"));
    empty->hide();
    emptyText_ = empty;

    gatherTimer_.setSingleShot(true);
    gatherTimer_.setInterval(0);
    connect(&gatherTimer_, &QTimer::timeout, this, [this] { gather(kLaterSliceMs); });

    // The order choice gives way to the back button, which shows with a conversation.
    view_.ButtonMessages()->installEventFilter(this);
    field_->installEventFilter(this);

    connect(&view_, &ConversationView::ConversationsReplacing, this,
            &MessageSearch::conversationsReplacing);
    connect(&view_, &ConversationView::ConversationsRead, this, &MessageSearch::conversationsRead);
    // The list went (another read-out, or its source is gone): so do the search and its results
    // until conversations are listed again.
    connect(&view_, &ConversationView::MessageAreaCleared, this, [this] {
        read_ = false;
        if (field_->hasFocus()) focusRest_->setFocus(Qt::OtherFocusReason);
        field_->clear();
        updateHeader();
    });
    // Back from a conversation opened from the results: the results again.
    connect(&view_, &ConversationView::ListShown, this, [this] {
        if (query_) showResults(true);
    });

    const auto shortcut = [this](const QKeySequence& keys, auto handler) {
        auto* s = new QShortcut(keys, window_);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, handler);
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { FocusField(); });
    shortcut(QKeySequence(Qt::Key_F3), [this] { FindNextInConversation(false); });
    shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { FindNextInConversation(true); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_G), [this] { GoToDate(); });

    AskDate = [this]() -> std::optional<QDate> {
        bool ok = false;
        const QString text = QInputDialog::getText(
            window_, QStringLiteral("Go to date"), QStringLiteral("Date (yyyy-mm-dd):"),
            QLineEdit::Normal, QDate::currentDate().toString(Qt::ISODate), &ok);
        if (!ok) return std::nullopt;
        const QDate day = QDate::fromString(text.trimmed(), Qt::ISODate);
        if (!day.isValid()) {
            status_.SetNotifierText(QStringLiteral("Not a date: ") + text.trimmed());
            return std::nullopt;
        }
        return day;
    };
}

MessageSearch::~MessageSearch() {
    stopBuild();
}

bool MessageSearch::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == view_.ButtonMessages() &&
         (event->type() == QEvent::Show || event->type() == QEvent::Hide)) ||
        (watched == field_ && event->type() == QEvent::FocusOut))
        updateHeader();
    return QObject::eventFilter(watched, event);
}

// What the header shows once there are messages to find: over the list the order choice and
// the field; over a conversation its name, and the field with its two buttons only while a
// search is on or the field has the focus.
void MessageSearch::updateHeader() {
    const bool conversation = !view_.ButtonMessages()->isHidden();
    const bool searching = query_.has_value() || field_->hasFocus();
    orderButton_->setVisible(read_ && !conversation);
    field_->setVisible(read_ && (!conversation || searching));
    previous_->setVisible(read_ && conversation && searching);
    next_->setVisible(read_ && conversation && searching);
}

void MessageSearch::ReadSettings(const SettingsStore& settings) {
    const QByteArray name = settings.value(kListOrderSetting).toUtf8();
    view_.SetListOrder(ConversationOrderFromName(std::string_view(name.constData(), name.size()))
                           .value_or(ConversationOrder::AsStored));
    updateOrderCaption();
}

void MessageSearch::WriteSettings(SettingsStore& settings) const {
    const std::string_view name = ConversationOrderName(view_.ListOrder());
    settings.setValue(kListOrderSetting, QString::fromUtf8(name.data(), qsizetype(name.size())));
}

void MessageSearch::ChooseOrder(ConversationOrder order) {
    view_.SetListOrder(order);
    updateOrderCaption();
}

void MessageSearch::updateOrderCaption() {
    const std::string_view name = ConversationOrderName(view_.ListOrder());
    orderButton_->setCaption(QString::fromUtf8(name.data(), qsizetype(name.size())) +
                             QStringLiteral(" \u25BE"));
}

void MessageSearch::popOrderMenu() {
    QMenu menu(window_);
    for (const ConversationOrder order :
         {ConversationOrder::AsStored, ConversationOrder::Recent, ConversationOrder::Name}) {
        const std::string_view name = ConversationOrderName(order);
        QAction* action = menu.addAction(QString::fromUtf8(name.data(), qsizetype(name.size())));
        action->setCheckable(true);
        action->setChecked(order == view_.ListOrder());
        connect(action, &QAction::triggered, this, [this, order] { ChooseOrder(order); });
    }
    menu.exec(orderButton_->mapToGlobal(QPoint(0, orderButton_->height())));
}

// ---- The index ----

void MessageSearch::stopBuild() {
    if (cancel_) cancel_->store(true);
    if (builder_.joinable()) builder_.join();
    cancel_.reset();
}

void MessageSearch::conversationsReplacing() {
    // The store is about to change: the build reading it stops first, and every result, which
    // names messages by their place in it, goes.
    stopBuild();
    ++buildGeneration_;
    gatherTimer_.stop();
    run_.reset();
    runIndex_.reset();
    index_.reset();
    dropRows();
}

void MessageSearch::conversationsRead() {
    read_ = true;
    updateHeader();
    stopBuild();
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    const unsigned generation = ++buildGeneration_;
    const MessageStore* store = &view_.Store();
    auto cancel = cancel_;
    builder_ = std::thread([this, store, cancel, generation] {
        try {
            auto index =
                std::make_shared<const SearchIndex>(SearchIndex::Build(*store, cancel.get()));
            if (cancel->load()) return;
            QMetaObject::invokeMethod(
                this,
                [this, index, generation] {
                    if (generation != buildGeneration_) return;
                    index_ = index;
                    if (query_) restart();
                    emit IndexBuilt();
                },
                Qt::QueuedConnection);
        } catch (const std::exception& e) {
            const std::string reason = e.what();
            QMetaObject::invokeMethod(
                this,
                [this, reason] {
                    status_.ReportFailure("Search:", QStringLiteral("Cannot prepare the search"),
                                          reason);
                },
                Qt::QueuedConnection);
        }
    });
    // A search typed before the read-out waits for the index.
    if (query_) restart();
}

// ---- Searching ----

void MessageSearch::FocusField() {
    if (!read_) return;
    field_->show();
    field_->setFocus(Qt::ShortcutFocusReason);
    updateHeader();
    field_->selectAll();
}

void MessageSearch::ClearSearch() {
    field_->clear();
    if (field_->hasFocus()) focusRest_->setFocus(Qt::OtherFocusReason);
}

void MessageSearch::SetSearchText(const QString& text) {
    field_->setText(text);
}

bool MessageSearch::SearchDone() const {
    return !query_ || (index_ && (!run_ || run_->Done()));
}

std::vector<SearchResultRow*> MessageSearch::Rows() const {
    std::vector<SearchResultRow*> rows;
    for (const auto& row : rows_)
        if (row) rows.push_back(row);
    return rows;
}

QString MessageSearch::EmptyText() const {
    return emptyText_->isHidden() ? QString() : static_cast<QLabel*>(emptyText_)->text();
}

void MessageSearch::showResults(bool show) {
    if (show && view_.OpenConversationIndex()) return;  // the results wait behind it
    if (show) {
        results_->show();
        results_->raise();
    } else {
        results_->hide();
    }
}

void MessageSearch::showEmptyText(const QString& text) {
    auto* label = static_cast<QLabel*>(emptyText_);
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

void MessageSearch::restart() {
    gatherTimer_.stop();
    run_.reset();
    runIndex_.reset();
    found_ = 0;
    selected_ = 0;
    dropRows();
    results_->verticalScrollBar()->setValue(0);
    const QByteArray typed = field_->text().toUtf8();
    SearchQuery query(std::string_view(typed.constData(), typed.size()));
    if (query.Empty()) {
        query_.reset();
        showEmptyText({});
        showResults(false);
        updateHeader();
        return;
    }
    query_ = std::move(query);
    updateHeader();
    showResults(true);
    if (!index_) {
        showEmptyText(QStringLiteral("Preparing the search…"));
        return;
    }
    showEmptyText({});
    try {
        // The conversations whose name holds the text come first.
        const MessageStore& store = view_.Store();
        std::string date;
        for (const std::size_t c : index_->MatchingConversations(*query_)) {
            if (rows_.size() >= kRowsShown) break;
            const ConversationList::Entry& entry = store.ConversationIndex[c];
            SearchResultRow::Texts texts;
            texts.name = fromUtf8(entry.Summary.Name);
            if (const auto match = query_->Find(entry.Summary.Name))
                std::tie(texts.nameMatchFrom, texts.nameMatchLength) =
                    utf16Range(entry.Summary.Name, *match);
            date.clear();
            AppendDateText(date, entry.Summary.Date, timeSeparator_);
            texts.date = fromUtf8(date);
            texts.line = fromUtf8(SnippetAround(entry.Summary.Text, {0, 0}, 0, 90).Text);
            addRow(new SearchResultRow(results_->widget(), c, std::nullopt, std::move(texts)));
        }
        runIndex_ = index_;
        run_.emplace(runIndex_->Search(*query_));
        gather(kFirstSliceMs);
    } catch (const std::exception& e) {
        status_.ReportFailure("Search:", QStringLiteral("Cannot search"), e);
    }
}

void MessageSearch::gather(int budgetMs) {
    if (!run_ || !query_) return;
    const MessageStore& store = view_.Store();
    QElapsedTimer clock;
    clock.start();
    std::vector<SearchHit> hits;
    std::string date;
    while (!run_->Done() && !clock.hasExpired(budgetMs)) {
        hits.clear();
        run_->Next(hits, 64, std::size_t(1) << 20);
        found_ += hits.size();
        for (const SearchHit& hit : hits) {
            if (rows_.size() >= kRowsShown) break;
            const SearchResult result = DescribeHit(store, *query_, hit);
            SearchResultRow::Texts texts;
            texts.name = fromUtf8(result.Name);
            date.clear();
            AppendDateText(date, result.Date, timeSeparator_);
            texts.date = fromUtf8(date);
            const QString sender =
                result.Sender.empty() ? QString() : fromUtf8(result.Sender) + QStringLiteral(": ");
            const auto [from, length] = utf16Range(result.Snippet.Text, result.Snippet.Match);
            texts.line = sender + fromUtf8(result.Snippet.Text);
            texts.lineMatchFrom = int(sender.size()) + from;
            texts.lineMatchLength = length;
            addRow(new SearchResultRow(results_->widget(), hit.Conversation, hit.Message,
                                       std::move(texts)));
        }
    }
    const QString counted = found_ == 1 ? QStringLiteral("1 message found")
                                        : QStringLiteral("%1 messages found").arg(found_);
    if (!run_->Done()) {
        status_.SetNotifierText(QStringLiteral("Searching… ") + counted);
        gatherTimer_.start();
        return;
    }
    if (rows_.empty()) {
        showEmptyText(QStringLiteral("Nothing found for \u201C%1\u201D").arg(field_->text()));
        status_.SetNotifierText(QStringLiteral("Nothing found"));
        return;
    }
    status_.SetNotifierText(found_ > kRowsShown ? counted + QStringLiteral(", the newest shown")
                                                : counted);
}

// The rows go once the event under way has returned: one of them may be in its own click,
// whose opening of a conversation lets a read-out end meanwhile.
void MessageSearch::dropRows() {
    for (const auto& row : rows_)
        if (row) {
            row->hide();
            row->deleteLater();
        }
    rows_.clear();
    results_->widget()->setMinimumHeight(0);
}

void MessageSearch::addRow(SearchResultRow* row) {
    QWidget* content = results_->widget();
    row->move(0, int(kRowHeight * rows_.size()));
    row->show();
    connect(row, &SearchResultRow::activated, this, &MessageSearch::openRow);
    rows_.emplace_back(row);
    if (rows_.size() == 1) row->setSelected(true);
    content->setMinimumHeight(int(kRowHeight * rows_.size()));
}

void MessageSearch::select(std::size_t n) {
    if (n >= rows_.size()) return;
    if (selected_ < rows_.size() && rows_[selected_]) rows_[selected_]->setSelected(false);
    selected_ = n;
    if (rows_[n]) {
        rows_[n]->setSelected(true);
        results_->ensureWidgetVisible(rows_[n], 0, 0);
    }
}

bool MessageSearch::OpenResult(std::size_t n) {
    if (n >= rows_.size() || !rows_[n]) return false;
    openRow(rows_[n]);
    return true;
}

void MessageSearch::openRow(SearchResultRow* row) {
    const std::size_t c = row->Conversation();
    const std::optional<std::size_t> m = row->Message();
    // The row goes when the results are hidden; what it names is taken first.
    results_->hide();
    if (field_->hasFocus()) focusRest_->setFocus(Qt::OtherFocusReason);
    if (m)
        view_.OpenMessage(c, *m);
    else
        view_.OpenConversationAt(c);
    // Nothing opened (busy, the copy options): the results stay. Otherwise they wait behind
    // the conversation (which may have shown the list again on its way).
    if (view_.OpenConversationIndex())
        results_->hide();
    else
        showResults(true);
}

// ---- In the conversation on view ----

void MessageSearch::FindNextInConversation(bool backwards) {
    const auto c = view_.OpenConversationIndex();
    if (!c || !query_) return;
    const MessageStore& store = view_.Store();
    if (*c >= store.MessageLists.size()) return;
    const std::size_t from = view_.MarkedMessage().value_or(SIZE_MAX);
    const auto m = NextMatchIn(store.MessageLists[*c], *query_, from, backwards);
    if (!m) {
        status_.SetNotifierText(QStringLiteral("Not found in this conversation"));
        return;
    }
    view_.ShowMessageAt(*m);
}

void MessageSearch::GoToDate() {
    if (!view_.OpenConversationIndex() || !AskDate) return;
    if (const auto day = AskDate()) GoToDay(*day);
}

bool MessageSearch::GoToDay(const QDate& day) {
    const auto c = view_.OpenConversationIndex();
    if (!c || !day.isValid()) return false;
    const MessageStore& store = view_.Store();
    const auto m = FirstMessageOnOrAfter(store.MessageLists[*c], dayValue(day));
    if (!m) {
        status_.SetNotifierText(QStringLiteral("No message on or after ") +
                                day.toString(QStringLiteral("MMM d, yyyy")));
        return false;
    }
    return view_.ShowMessageAt(*m);
}

}  // namespace quill
