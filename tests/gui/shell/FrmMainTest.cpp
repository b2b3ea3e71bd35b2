#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QSettings>
#include <QWheelEvent>
#include <filesystem>

#include "platform/Paths.h"
#include "shell/FrmMain.h"
#include "shell/WindowParts.h"
#include "store/QuillSMSindexpanel.h"
#include "store/QuillSMSpanel.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/TempDir.h"
#include "widgets/Button1.h"
#include "widgets/Button2.h"
#include "widgets/LumScrollBox.h"
#include "widgets/QVTButtonList.h"
#include "widgets/SkinArt.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using test::SampleMessage;

constexpr std::int64_t kStart = 1'700'000'000;  // a moment in November 2023

// A main window over a private work folder and settings file.
class MainWindow : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(work()); }

    fs::path work() const { return dir_.path() / "work"; }
    QString iniFile() const { return toQString(dir_.path() / "settings.ini"); }

    TFormMain& open() {
        TFormMain::Options options;
        options.workFolder = work();
        options.settingsFile = iniFile();
        form_ = std::make_unique<TFormMain>(options);
        form_->show();
        return *form_;
    }

    // Writes the messages and shows their conversations.
    void list(const std::vector<SampleMessage>& messages) {
        const std::string db = (work() / "sdb.orb").string();
        fs::remove(db);
        test::createMessageDatabase(db, messages);
        form_->GenerateSMSIndexPanel(db, work() / "sab.orb");
    }

    QList<TQuillSMSIndexPanel*> entries() const {
        return TFormMain::pageContent(form_->BasePanel)
            ->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly);
    }
    static QList<TQuillSMSPanel*> bubblesOn(TLumScrollBox* page) {
        return TFormMain::pageContent(page)->findChildren<TQuillSMSPanel*>(
            Qt::FindDirectChildrenOnly);
    }
    void clickEntry(qsizetype i) { form_->SMSIndexClick(entries().at(i)); }

    test::TempDir dir_;
    std::unique_ptr<TFormMain> form_;
};

TEST_F(MainWindow, StartsWithoutSettingsAndWritesThemAtClose) {
    TFormMain& form = open();
    EXPECT_EQ(form.size(), QSize(706, 476));
    EXPECT_EQ(form.Caption(), "morwenquilletsms");
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(form.mask().contains(QPoint(0, 0)));
    EXPECT_FALSE(form.mask().contains(QPoint(705, 475)));
    EXPECT_TRUE(form.mask().contains(QPoint(353, 0)));
    EXPECT_TRUE(form.mask().contains(QPoint(8, 8)));
    EXPECT_EQ(form.NotifierText(), "Waiting For iPhone");
    EXPECT_EQ(form.Label2->text(), "Morwen Quillet SMS");
    EXPECT_TRUE(form.PanelOption->isHidden());
    EXPECT_EQ(form.PanelOption->geometry(), QRect(144, 80, 417, 289));
    EXPECT_EQ(form.ButtonCopyOK->geometry(), QRect(112, 255, 75, 24));
    EXPECT_EQ(form.ButtonCopyCancel->geometry(), QRect(224, 255, 75, 24));
    EXPECT_TRUE(form.ButtonMessages->isHidden());
    EXPECT_FALSE(form.TimerSyncStart->isActive());
    EXPECT_EQ(form.TimerSyncStart->interval(), 3000);
    ASSERT_NE(form.BackupIndexList, nullptr);

    const QString history = toQString(work()) + "/History/";
    EXPECT_EQ(form.SavePath, history);
    EXPECT_TRUE(fs::is_directory(work() / "History"));
    EXPECT_EQ(form.SaveType, "1");

    form.close();
    EXPECT_EQ(form.BackupIndexList, nullptr);
    QSettings stored(iniFile(), QSettings::IniFormat);
    EXPECT_EQ(stored.value("SP").toString(), history);
    EXPECT_EQ(stored.value("ST").toString(), "1");
}

TEST_F(MainWindow, ReadsStoredSettingsAndReplacesAMissingExportFolder) {
    const fs::path exports = dir_.path() / "exports";
    fs::create_directories(exports);
    {
        QSettings stored(iniFile(), QSettings::IniFormat);
        stored.setValue("SP", toQString(exports));
        stored.setValue("ST", "3");
    }
    EXPECT_EQ(open().SavePath, toQString(exports));
    EXPECT_EQ(form_->SaveType, "3");
    form_->close();

    fs::remove(exports);
    EXPECT_EQ(open().SavePath, toQString(work()) + "/History/");
}

TEST_F(MainWindow, CutsStatusTextsOverFortySixCharacters) {
    TFormMain& form = open();
    const QString exact(46, 'a');
    form.SetNotifierText(exact);
    EXPECT_EQ(form.NotifierText(), exact);
    form.SetNotifierText(exact + "b");
    EXPECT_EQ(form.NotifierText(), exact + "...");
}

TEST_F(MainWindow, ListsOneEntryPerConversationSixtyPixelsApart) {
    open();
    std::vector<SampleMessage> messages;
    for (int i = 0; i < 100; ++i)
        messages.push_back({"+1555000" + std::to_string(1000 + i), kStart + i, "hi", 2});
    list(messages);
    const auto listed = entries();
    ASSERT_EQ(listed.size(), 100);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(listed[i]->y(), 60 * i);
    EXPECT_EQ(listed[99]->texts().name, "15550001099");
    EXPECT_EQ(TFormMain::pageContent(form_->BasePanel)->minimumHeight(), 6000);
    EXPECT_EQ(form_->ButtonCopySMS->buttonText(), "Copy All SMS");

    // A database that is not there changes nothing.
    form_->GenerateSMSIndexPanel(work() / "missing.orb", work() / "sab.orb");
    EXPECT_EQ(entries().size(), 100);
}

TEST_F(MainWindow, ShowsAConversationAsBubblesAndGoesBackToTheList) {
    open();
    const std::int64_t gap = 21 * 60;
    list({{"5550100", kStart, "first", 2},
          {"5550199", kStart, "elsewhere", 2},
          {"5550100", kStart + gap, "exactly 21 minutes on", 3},
          {"5550100", kStart + 2 * gap + 1, "a little more", std::nullopt},
          {"5550100", kStart + 2 * gap + 2, std::nullopt, 2}});
    ASSERT_EQ(entries().size(), 2);
    clickEntry(0);

    const auto bubbles = bubblesOn(form_->BasePanel);
    ASSERT_EQ(bubbles.size(), 4);
    for (auto* entry : entries())
        EXPECT_TRUE(entry->isHidden());
    EXPECT_FALSE(form_->ButtonMessages->isHidden());
    EXPECT_EQ(form_->TopPanel->Caption(), "5550100");
    EXPECT_EQ(form_->ButtonCopySMS->buttonText(), "Copy SMS From 5550100");
    EXPECT_EQ(form_->Store.SelectedPerson, "5550100");
    EXPECT_EQ(form_->NotifierText(), "SMS from 5550100");
    EXPECT_FALSE(form_->Busy);
    EXPECT_TRUE(form_->pageButtons().empty());

    const bool captioned[] = {true, false, true, false};
    const TSMSDirection sides[] = {sdIN, sdOUT, sdOUT, sdIN};
    int y = 10;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bubbles[i]->objectName(), QString("MSGPANEL0%1").arg(i));
        EXPECT_EQ(!bubbles[i]->date().isEmpty(), captioned[i]);
        EXPECT_EQ(bubbles[i]->SMSDirection(), sides[i]);
        EXPECT_EQ(bubbles[i]->y(), y);
        y += bubbles[i]->height() + 10;
    }
    EXPECT_EQ(bubbles[3]->height(), 41);  // no text
    EXPECT_LT(bubbles[0]->layout().slices[8].right, 241);
    EXPECT_EQ(bubbles[1]->layout().slices[8].right, 454);

    form_->Busy = true;
    form_->ButtonMessages->click();
    EXPECT_EQ(bubblesOn(form_->BasePanel).size(), 4);
    form_->Busy = false;
    form_->ButtonMessages->click();
    EXPECT_TRUE(bubblesOn(form_->BasePanel).empty());
    for (auto* entry : entries())
        EXPECT_FALSE(entry->isHidden());
    EXPECT_TRUE(form_->ButtonMessages->isHidden());
    EXPECT_EQ(form_->Store.SelectedPerson, kAllPersonKey);
    EXPECT_EQ(form_->TopPanel->Caption(), "");
    EXPECT_EQ(form_->NotifierText(), "All SMS");
    EXPECT_EQ(form_->ButtonCopySMS->buttonText(), "Copy All SMS");
}

TEST_F(MainWindow, SplitsALongConversationIntoPagesWithButtons) {
    open();
    std::vector<SampleMessage> messages;
    for (int i = 0; i < 2000; ++i)
        messages.push_back({"5550100", kStart + 60 * i, "line", 2});
    list(messages);
    clickEntry(0);

    // Every page starts at 10 and ends with the first bubble placed after 32600.
    const auto& extra = form_->extraPages();
    ASSERT_GE(extra.size(), 2u);
    std::vector<TLumScrollBox*> pages{form_->BasePanel};
    for (const auto& page : extra)
        pages.push_back(page.data());
    std::size_t total = 0;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE(p);
        const auto bubbles = bubblesOn(pages[p]);
        total += bubbles.size();
        ASSERT_FALSE(bubbles.empty());
        EXPECT_EQ(bubbles.front()->y(), 10);
        EXPECT_LE(bubbles.back()->y(), 32600);
        if (p + 1 < pages.size()) {
            EXPECT_GT(bubbles.back()->y() + bubbles.back()->height() + 10, 32600);
        }
        if (p > 0) {
            EXPECT_EQ(pages[p]->objectName(), QString("NewBasePanel166_%1").arg(p));
            EXPECT_TRUE(pages[p]->isHidden());
        }
    }
    EXPECT_EQ(total, 2000u);

    const auto& buttons = form_->pageButtons();
    ASSERT_EQ(buttons.size(), pages.size());
    const int width = std::min(450 / int(pages.size()), 100);
    for (std::size_t k = 0; k < buttons.size(); ++k) {
        EXPECT_EQ(buttons[k]->objectName(), QString("QVT_%1").arg(k));
        EXPECT_EQ(buttons[k]->Caption(), QString("Page %1").arg(k + 1));
        EXPECT_EQ(buttons[k]->geometry(), QRect(220 + int(k) * width, 422, width, 22));
    }

    const auto shownPages = [&] {
        std::vector<int> shown;
        for (std::size_t p = 0; p < pages.size(); ++p)
            if (!pages[p]->isHidden()) shown.push_back(int(p));
        return shown;
    };
    const auto blackButtons = [&] {
        std::vector<int> black;
        for (std::size_t k = 0; k < buttons.size(); ++k)
            if (buttons[k]->palette().color(QPalette::ButtonText) == QColor(Qt::black))
                black.push_back(int(k));
        return black;
    };
    EXPECT_EQ(shownPages(), std::vector<int>{0});
    EXPECT_EQ(blackButtons(), std::vector<int>{0});
    buttons[2]->click();
    EXPECT_EQ(shownPages(), std::vector<int>{2});
    EXPECT_EQ(blackButtons(), std::vector<int>{2});
    buttons[2]->click();
    EXPECT_EQ(shownPages(), std::vector<int>{2});
    buttons[0]->click();
    EXPECT_EQ(shownPages(), std::vector<int>{0});
    EXPECT_EQ(blackButtons(), std::vector<int>{0});

    form_->ButtonMessages->click();
    EXPECT_TRUE(form_->extraPages().empty());
    EXPECT_TRUE(form_->pageButtons().empty());
    EXPECT_TRUE(form_->findChildren<TQVTButtonList*>().empty());
}

TEST_F(MainWindow, TheWheelScrollsTheVisiblePageOneLinePerEvent) {
    open();
    std::vector<SampleMessage> messages;
    for (int i = 0; i < 30; ++i)
        messages.push_back({"+1555000" + std::to_string(1000 + i), kStart + i, "hi", 2});
    list(messages);
    QScrollBar* bar = form_->BasePanel->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 3 * bar->singleStep());
    const auto wheel = [&](int delta) {
        QWidget* viewport = form_->BasePanel->viewport();
        QWheelEvent event(QPointF(50, 50), viewport->mapToGlobal(QPointF(50, 50)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
        return bar->value();
    };
    const int step = bar->singleStep();
    EXPECT_EQ(wheel(-120), step);
    EXPECT_EQ(wheel(-360), 2 * step);
    EXPECT_EQ(wheel(0), 3 * step);
    EXPECT_EQ(wheel(360), 2 * step);
    EXPECT_EQ(wheel(120), step);
}

}  // namespace
}  // namespace quill
