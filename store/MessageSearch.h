#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/LogSink.h"
#include "store/ConversationOrder.h"
#include "store/SearchIndex.h"
#include "widgets/LumEdits.h"

class QDate;
class QWidget;

namespace quill {

class ConversationView;
class SettingsStore;
class StatusLine;
class TLumScrollBox;
class TQVTButtonList;
class TSkinPanel;

// The search field: a flat edit with a one-pixel frame and a grey hint while empty. Escape,
// Enter and the up and down keys are the search's own; every character is taken as typed.
class SearchEdit : public TLumCustomEdit {
    Q_OBJECT
public:
    explicit SearchEdit(QWidget* parent = nullptr);

signals:
    void escapePressed();
    void enterPressed();
    void stepPressed(int step);  // -1 up, +1 down

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// One row of results, as high as a list entry: the conversation's name (with the match marked
// when the name holds it), the message's date at the right, and below the text around the match
// (after the sender's name in a group chat) with the match marked.
class SearchResultRow : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString name;
        QString date;
        QString line;  // the sender and the text around the match
        // Where the match lies in the name and in the line; an empty range marks nothing.
        int nameMatchFrom = 0, nameMatchLength = 0;
        int lineMatchFrom = 0, lineMatchLength = 0;
    };
    SearchResultRow(QWidget* parent, std::size_t conversation, std::optional<std::size_t> message,
                    Texts texts);

    [[nodiscard]] std::size_t Conversation() const { return conversation_; }
    // The message found; none for a conversation whose name holds the text.
    [[nodiscard]] std::optional<std::size_t> Message() const { return message_; }
    [[nodiscard]] const Texts& texts() const { return texts_; }
    // The text of the match in the line (or, for a name, in the name).
    [[nodiscard]] QString MatchedText() const;
    void setSelected(bool selected);
    [[nodiscard]] bool Selected() const { return selected_; }

signals:
    void activated(SearchResultRow* row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::size_t conversation_;
    std::optional<std::size_t> message_;
    Texts texts_;
    bool selected_ = false;
};

// Finding things in the messages read: the search field in the header with its two buttons for
// the next and previous match in the conversation on view, the results over the message area,
// the list's order choice, and going to a date. The index of the messages is built off the GUI
// thread after each read-out; a search looks through it a slice at a time, so the first results
// show at once while the later ones are gathered.
class MessageSearch : public QObject {
    Q_OBJECT
public:
    // The field, its buttons and the order choice go into `header`; the results cover the
    // view's message area. `focusRest` takes the focus when the field lets it go.
    MessageSearch(QWidget* window, TSkinPanel* header, QWidget* focusRest, ConversationView& view,
                  StatusLine& status, LogSink log, std::string timeSeparator);
    ~MessageSearch() override;
    MessageSearch(const MessageSearch&) = delete;
    MessageSearch& operator=(const MessageSearch&) = delete;

    // The list's order, from and to the settings ("ListOrder").
    void ReadSettings(const SettingsStore& settings);
    void WriteSettings(SettingsStore& settings) const;

    // Ctrl+F: the field takes the focus, its text selected.
    void FocusField();
    // Escape in the field: the text goes, the results with it, and the focus returns. (Typed
    // with a conversation on view, the text is for F3 and Enter there; the results wait behind
    // it until the list is back.)
    void ClearSearch();
    // Searches for a text as if typed into the field.
    void SetSearchText(const QString& text);
    // F3 and Shift+F3: the next (previous) message holding the text in the conversation on
    // view, marked and scrolled to; round past either end.
    void FindNextInConversation(bool backwards = false);
    // Ctrl+G: asks for a date and shows the first message on or after it in the conversation
    // on view.
    void GoToDate();
    // Shows the first message on or after that day in the conversation on view.
    bool GoToDay(const QDate& day);
    // Opens result n (from 0) as a click on it would.
    bool OpenResult(std::size_t n);
    // Chooses the list's order as the choice at the list's head does.
    void ChooseOrder(ConversationOrder order);

    // Asks the user for a day; none when cancelled. Replaceable (tests do).
    std::function<std::optional<QDate>()> AskDate;

    // The index of the conversations read last is built and searches are answered.
    [[nodiscard]] bool IndexReady() const { return index_ != nullptr; }
    // The search under way has gathered all its results.
    [[nodiscard]] bool SearchDone() const;
    // The rows of results shown (names first, then messages newest first), and the text the
    // area shows instead when there are none (empty while it has rows).
    [[nodiscard]] std::vector<SearchResultRow*> Rows() const;
    [[nodiscard]] QString EmptyText() const;
    // All the messages found so far (more than the rows shown when there are very many).
    [[nodiscard]] std::size_t MessagesFound() const { return found_; }
    [[nodiscard]] SearchEdit* Field() const { return field_; }
    [[nodiscard]] TLumScrollBox* Results() const { return results_; }
    [[nodiscard]] TQVTButtonList* OrderButton() const { return orderButton_; }
    [[nodiscard]] TQVTButtonList* PreviousButton() const { return previous_; }
    [[nodiscard]] TQVTButtonList* NextButton() const { return next_; }

signals:
    // The index of the conversations read last is ready.
    void IndexBuilt();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void conversationsReplacing();
    void conversationsRead();
    void stopBuild();
    void restart();
    void gather(int budgetMs);
    void addRow(SearchResultRow* row);
    void dropRows();
    void showEmptyText(const QString& text);
    void showResults(bool show);
    void select(std::size_t n);
    void openRow(SearchResultRow* row);
    void updateOrderCaption();
    void updateHeader();
    void popOrderMenu();

    QWidget* window_;
    TSkinPanel* header_;
    QWidget* focusRest_;
    ConversationView& view_;
    StatusLine& status_;
    LogSink log_;
    std::string timeSeparator_;

    SearchEdit* field_ = nullptr;
    TQVTButtonList* previous_ = nullptr;
    TQVTButtonList* next_ = nullptr;
    TQVTButtonList* orderButton_ = nullptr;
    TLumScrollBox* results_ = nullptr;
    QWidget* emptyText_ = nullptr;
    std::vector<QPointer<SearchResultRow>> rows_;
    std::size_t selected_ = 0;
    // Conversations were read: the header offers the search and the order.
    bool read_ = false;

    // The index and its building.
    std::shared_ptr<const SearchIndex> index_;
    std::thread builder_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    unsigned buildGeneration_ = 0;

    // The search under way: its query, its run over the index, the hits found.
    std::optional<SearchQuery> query_;
    std::shared_ptr<const SearchIndex> runIndex_;
    std::optional<SearchIndex::Run> run_;
    std::size_t found_ = 0;
    QTimer gatherTimer_;
};

}  // namespace quill
