#pragma once

#include <QAbstractSlider>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/BusyState.h"
#include "common/LogSink.h"
#include "store/ConversationOrder.h"
#include "store/MessageStore.h"
#include "store/SQLiteDatabase.h"

class QUrl;
class QWidget;
class QWheelEvent;

namespace quill {

class StatusLine;
class TButton1;
class TLumScrollBox;
class TQVTButtonList;
class TQuillSMSIndexPanel;
class TSkinPanel;
class ThumbnailCache;
struct BubbleAttachment;

// The window's message area: the list of conversations, a conversation's pages of bubbles with
// the pager below them, the back button, the scrolling, and the conversations read from the
// databases with the one on view. The window makes it once and hands it what it needs.
class ConversationView : public QObject {
    Q_OBJECT
public:
    // The view's ties to the copy flow, which owns the copy button and the copy options.
    struct Hooks {
        // The copy options are open: the view stays as it is until they close.
        std::function<bool()> copyOptionsOpen;
        // Closes the copy options without copying.
        std::function<void()> closeCopyOptions;
        // The copy button offers every conversation ("Copy All SMS").
        std::function<void()> offerCopyAll;
        // The copy button offers the conversation with this name.
        std::function<void(const QString& name)> offerCopyOf;
        // Opens a file in the desktop's viewer (the window's URL opener); false when none could.
        std::function<bool(const QUrl& url)> openUrl;
        // The folder where the files opened from the bubbles are copied first, owner-only, so
        // that no viewer reads (or changes) a backup's file or a copy meant for the program.
        std::function<std::filesystem::path()> viewerFolder;
    };

    // The folder of the private copies opened in the viewer, under the work folder; removed
    // with the other readable copies when the window starts and closes.
    static constexpr const char* kViewerFolder = "opened";
    // Asks where to save a copy of an attachment, proposing its name; empty: cancelled. A
    // QFileDialog unless replaced (tests do).
    std::function<QString(const QString& proposedName)> ChooseSaveFile;

    // The files message i of conversation c carries, where they lie on this computer: set by
    // whoever opened the conversations' source (a read-out, a backup, an archive). Without it
    // the messages show their texts only.
    using AttachmentSource = std::function<std::vector<BubbleAttachment>(
        std::size_t c, std::size_t i, const TMSGItem& message)>;

    // The message area (BasePanelParent with BasePanel) goes into `window` at its place, the
    // back button into `header`, whose caption names the conversation on view; the pager is the
    // window's own row below the area. `focusRest` takes the focus when the list hides under
    // it. The databases are opened with `databaseMode`; dates are written with
    // `timeSeparator`.
    ConversationView(QWidget* window, TSkinPanel* header, QWidget* focusRest, StatusLine& status,
                     BusyState& busy, LogSink log, OpenMode databaseMode, std::string timeSeparator,
                     Hooks hooks);
    ~ConversationView() override;
    ConversationView(const ConversationView&) = delete;
    ConversationView& operator=(const ConversationView&) = delete;

    // Reads a message database and an address book into the conversations and lists them.
    void GenerateSMSIndexPanel(const std::filesystem::path& messagePath,
                               const std::filesystem::path& addressBookPath);
    // Opens the conversation of a list entry as pages of bubbles.
    void OpenConversation(TQuillSMSIndexPanel* entry);
    // Back from a conversation to the list; refused while busy or under the copy options.
    void BackToList();
    // The back button is shown: a conversation is on view.
    [[nodiscard]] bool BackOffered() const;
    // Hides the back button (the device that was shown is gone).
    void HideBackButton();
    // Shows page k (from 0) of the conversation on view and marks it in the pager.
    void ShowMessagePage(int k);
    // Shows the page of a page button.
    void ShowPageOf(QObject* pageButton);
    // The pager below the message area for `pages` pages with page `current` (from 0) on view:
    // a numbered button per page for a few pages, otherwise first, previous, "k / n", next and
    // last. Only the pager changes; the pages are those the conversation built.
    void ShowPager(int pages, int current);
    // Scrolls the page on view by one notch of the wheel, the desktop's lines a notch (three
    // unless the desktop says otherwise); only the sign of the delta counts.
    void ScrollByWheel(int wheelDelta);
    // Scrolls the page on view by a wheel event: a notch as above, a fine wheel's part of a
    // notch by as much of it (the parts added up), a touchpad's pixels pixel for pixel.
    void ScrollByWheelEvent(const QWheelEvent& event);
    // Scrolls the page on view (the list or a page of bubbles) as a scroll key does: one line,
    // one page, or to either end.
    void ScrollPageOnView(QAbstractSlider::SliderAction action);
    // Frees every bubble and list entry of the first page.
    void FreeBasePanelComponent();
    // Frees the extra pages (with their bubbles) and the page buttons.
    void FreeNewBasePanelComponent();
    // The pager takes no input while `hold` (the copy options are open); its buttons made
    // meanwhile are made disabled.
    void HoldPager(bool hold);
    // Paints the page on view now.
    void RepaintPageOnView();
    // Where the attachments of the conversations read next (and of those on view) are.
    void SetAttachmentSource(AttachmentSource source);
    [[nodiscard]] const AttachmentSource& attachmentSource() const { return attachmentSource_; }
    // Files that were missing may have come: every bubble asks for its thumbnails again.
    void RefreshAttachments();
    // A click on an attachment: a private copy of it opened in the desktop's viewer.
    void OpenAttachment(const BubbleAttachment& file);
    // "Save As..." of an attachment: a copy where the user chooses.
    void SaveAttachmentAs(const BubbleAttachment& file);
    // The thumbnails of the pictures in the bubbles.
    [[nodiscard]] ThumbnailCache& Thumbnails() const { return *thumbnails_; }

    // The conversations read last: contact maps, ConversationIndex, MessageLists, and
    // SelectedPerson, the conversation on view (or kAllPersonKey with the list shown).
    [[nodiscard]] const MessageStore& Store() const { return store_; }
    // Names the conversation the copy takes, without changing what is on view (tools and
    // tests set up a copy so).
    void SelectPerson(std::string_view name) { store_.SelectedPerson = name; }

    [[nodiscard]] QWidget* BasePanelParent() const { return basePanelParent_; }
    // Page 1 of a conversation, and the list.
    [[nodiscard]] TLumScrollBox* BasePanel() const { return basePanel_; }
    [[nodiscard]] TButton1* ButtonMessages() const { return buttonMessages_; }
    // The page shown: BasePanel, an extra page, or none.
    [[nodiscard]] TLumScrollBox* PageOnView() const;
    // The content widget of a page (the first page or an extra one), which holds its entries
    // and bubbles.
    [[nodiscard]] static QWidget* pageContent(TLumScrollBox* page);
    [[nodiscard]] const std::vector<QPointer<TLumScrollBox>>& extraPages() const {
        return extraPages_;
    }
    [[nodiscard]] const std::vector<QPointer<TQVTButtonList>>& pageButtons() const {
        return pageButtons_;
    }

    // ---- Finding things: the list's order, a message shown and marked by its place ----
    // The order the list shows the conversations in; the store keeps its own order.
    [[nodiscard]] ConversationOrder ListOrder() const { return listOrder_; }
    void SetListOrder(ConversationOrder order);
    // Opens conversation c (its position in ConversationIndex) at the page of its message m,
    // scrolled to that message with its bubble marked. False when there is no such message.
    bool OpenMessage(std::size_t c, std::size_t m);
    // Opens conversation c at its first page.
    void OpenConversationAt(std::size_t c);
    // In the conversation on view: shows the page of message m, scrolled to it, and marks its
    // bubble. False when the conversation has no such message.
    bool ShowMessageAt(std::size_t m);
    // The conversation on view (its position in ConversationIndex), if any.
    [[nodiscard]] std::optional<std::size_t> OpenConversationIndex() const {
        return openConversation_;
    }
    // The message whose bubble is marked in the conversation on view, if any.
    [[nodiscard]] std::optional<std::size_t> MarkedMessage() const;

signals:
    // The conversations are about to be read again: whatever refers into the store lets go.
    void ConversationsReplacing();
    // New conversations were read and listed.
    void ConversationsRead();
    // The list is on view again after a conversation.
    void ListShown();
    // The message area was emptied (before a read-out, or its source went away).
    void MessageAreaCleared();
    // ---- end of finding things ----

public:
    // ---- The message area's size: the window can be resized ----
    // Places the message area (BasePanelParent) at `area` of the window: the pages take its
    // size, the list entries and the bubbles its width (the bubbles rewrap and each page
    // stacks its bubbles anew; no message changes its page), and the pager moves below it.
    void SetArea(const QRect& area);
    // The width of a list entry and of a bubble's panel in the area as it is.
    [[nodiscard]] int entryWidth() const;
    [[nodiscard]] int bubbleWidth() const;

private:
    // The row of the pager, right below the message area.
    [[nodiscard]] QRect pagerRow() const;
    // Stacks a page's bubbles from the top again, 10 pixels apart, after they rewrapped.
    static void restackBubbles(TLumScrollBox* page);

public:
    // ---- end of the message area's size ----

protected:
    // The wheel over the pages scrolls by the desktop's lines a notch, not the scroll box's own
    // step.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ListConversations();
    TLumScrollBox* createExtraPage(int number);
    void createPageButtons(int pages);
    static void fitPageContent(TLumScrollBox* page);
    [[nodiscard]] bool copyOptionsOpen() const;

    QWidget* window_;
    TSkinPanel* TopPanel;
    QWidget* focusRest_;
    StatusLine& status_;
    BusyState& busy_;
    LogSink log_;
    OpenMode databaseMode_;
    std::string timeSeparator_;
    Hooks hooks_;

    MessageStore store_;
    AttachmentSource attachmentSource_;
    std::unique_ptr<ThumbnailCache> thumbnails_;
    // Numbers the private copies opened in the viewer.
    unsigned openedCopies_ = 0;
    QWidget* basePanelParent_ = nullptr;
    TLumScrollBox* basePanel_ = nullptr;
    TButton1* buttonMessages_ = nullptr;
    // Counts the clearings of the message area, so that a conversation still being built
    // notices when its pages were freed under it.
    unsigned viewGeneration_ = 0;
    std::vector<QPointer<TLumScrollBox>> extraPages_;
    std::vector<QPointer<TQVTButtonList>> pageButtons_;
    // Where the list stood when a conversation was opened from it, and that conversation's key:
    // going back returns there.
    int listScrollValue_ = 0;
    QByteArray openedEntryKey_;
    // What the fine wheel turned that has not yet made a pixel, in 120ths of a pixel.
    int wheelRemainder_ = 0;
    // The pages of the conversation on view and the one shown (from 0).
    int pageCount_ = 0;
    int currentPage_ = 0;
    // Finding things: the list's order, the conversation on view and the bubble marked in it.
    ConversationOrder listOrder_ = ConversationOrder::AsStored;
    std::optional<std::size_t> openConversation_;
    QPointer<QWidget> markFrame_;
    std::optional<std::size_t> markedMessage_;
    void placeListEntries();
    [[nodiscard]] std::vector<std::size_t> listRows() const;
    void clearMark();
};

}  // namespace quill
