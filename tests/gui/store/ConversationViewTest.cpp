// The conversation view on its own: a bare window, a header and a status line, and the copy
// flow's hooks recorded, so that what the view asks of the other parts shows.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "store/ConversationView.h"
#include "store/QuillSMSindexpanel.h"
#include "store/QuillSMSpanel.h"
#include "tests/support/SampleDatabases.h"
#include "widgets/Button1.h"
#include "widgets/LumScrollBox.h"
#include "widgets/SkinPanel.h"
#include "widgets/StatusLine.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

class ConversationViewAlone : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        window_.setGeometry(0, 0, 706, 476);
        header_ = new TSkinPanel(&window_);
        header_->setGeometry(218, 43, 480, 45);
        notifier_ = new TSkinPanel(&window_);
        status_ = std::make_unique<StatusLine>(
            notifier_, [this](const std::string& entry) { logged_.push_back(entry); });
        ConversationView::Hooks hooks;
        hooks.copyOptionsOpen = [this] { return optionsOpen_; };
        hooks.closeCopyOptions = [this] {
            calls_.push_back("close");
            optionsOpen_ = false;
        };
        hooks.offerCopyAll = [this] { calls_.push_back("all"); };
        hooks.offerCopyOf = [this](const QString& name) {
            calls_.push_back("of " + name.toStdString());
        };
        view_ = std::make_unique<ConversationView>(
            &window_, header_, notifier_, *status_, busy_,
            [this](const std::string& entry) { logged_.push_back(entry); },
            OpenMode::CreateIfMissing, ":", std::move(hooks));
        window_.show();
    }

    fs::path file(const char* name) const { return fs::path(dir_.path().toStdString()) / name; }
    void list(const std::vector<test::SampleMessage>& messages) {
        fs::remove(file("sdb.orb"));
        test::createMessageDatabase(file("sdb.orb").string(), messages);
        if (!fs::exists(file("sab.orb"))) test::createAddressBook(file("sab.orb").string(), {});
        view_->GenerateSMSIndexPanel(file("sdb.orb"), file("sab.orb"));
    }
    QList<TQuillSMSIndexPanel*> entries() const {
        return ConversationView::pageContent(view_->BasePanel())
            ->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly);
    }
    qsizetype bubbles() const {
        return ConversationView::pageContent(view_->BasePanel())
            ->findChildren<TQuillSMSPanel*>(Qt::FindDirectChildrenOnly)
            .size();
    }

    QTemporaryDir dir_;
    QWidget window_;
    TSkinPanel* header_ = nullptr;
    TSkinPanel* notifier_ = nullptr;
    std::unique_ptr<StatusLine> status_;
    BusyState busy_;
    std::unique_ptr<ConversationView> view_;
    bool optionsOpen_ = false;
    std::vector<std::string> calls_;
    std::vector<std::string> logged_;
};

TEST_F(ConversationViewAlone, ListsOpensAndGoesBackTellingTheCopyFlowWhatItOffers) {
    list({{"5550100", 1'700'000'000, "first", 2}, {"5550100", 1'700'000'060, "second", 3}});
    ASSERT_EQ(entries().size(), 1);
    EXPECT_EQ(view_->Store().SelectedPerson, kAllPersonKey);
    EXPECT_EQ(calls_, std::vector<std::string>{"all"});

    const std::string name = view_->Store().ConversationIndex[0].Summary.Name;
    view_->OpenConversation(entries().at(0));
    EXPECT_EQ(bubbles(), 2);
    EXPECT_TRUE(view_->BackOffered());
    EXPECT_EQ(header_->Caption().toStdString(), name);
    EXPECT_EQ(view_->Store().SelectedPerson, name);
    EXPECT_EQ(calls_.back(), "of " + name);
    EXPECT_EQ(status_->NotifierText().toStdString(), "SMS from " + name);
    EXPECT_FALSE(busy_.IsBusy());

    view_->BackToList();
    EXPECT_EQ(bubbles(), 0);
    EXPECT_FALSE(view_->BackOffered());
    EXPECT_TRUE(header_->Caption().isEmpty());
    EXPECT_EQ(view_->Store().SelectedPerson, kAllPersonKey);
    EXPECT_EQ(calls_.back(), "all");
    EXPECT_TRUE(logged_.empty()) << logged_.front();
}

TEST_F(ConversationViewAlone, StaysAsItIsUnderTheOpenCopyOptionsUntilOtherMessagesCloseThem) {
    list({{"5550100", 1'700'000'000, "first", 2}});
    optionsOpen_ = true;
    view_->OpenConversation(entries().at(0));
    EXPECT_EQ(bubbles(), 0);
    EXPECT_FALSE(view_->BackOffered());

    optionsOpen_ = false;
    view_->OpenConversation(entries().at(0));
    ASSERT_TRUE(view_->BackOffered());
    optionsOpen_ = true;
    view_->BackToList();  // the options stand for the conversation on view
    EXPECT_TRUE(view_->BackOffered());
    busy_.Hold(BusyState::Holder::Caller);
    optionsOpen_ = false;
    view_->BackToList();  // and so does a busy window
    EXPECT_TRUE(view_->BackOffered());
    busy_.Release(BusyState::Holder::Caller);

    optionsOpen_ = true;
    calls_.clear();
    list({{"5550199", 1'700'000'000, "other", 2}});
    EXPECT_EQ(calls_, (std::vector<std::string>{"close", "all"}));
    EXPECT_FALSE(view_->BackOffered());
    EXPECT_EQ(entries().size(), 1);
}

TEST_F(ConversationViewAlone, AFailedReadGoesToTheGivenLogAndTheStatusLine) {
    std::ofstream(file("sdb.orb")) << "this is not a database at all";
    view_->GenerateSMSIndexPanel(file("sdb.orb"), file("sab.orb"));
    ASSERT_FALSE(logged_.empty());
    EXPECT_EQ(logged_.back().rfind("GenerateSMSIndexPanel:", 0), 0u) << logged_.back();
    EXPECT_TRUE(status_->NotifierText().startsWith("Cannot read the messages")) << "status";
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_TRUE(calls_.empty());
}

}  // namespace
}  // namespace quill
