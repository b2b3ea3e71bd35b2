// The help, web-site and update commands and the File menu of the main window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QTest>
#include <QUrl>
#include <functional>
#include <string>
#include <vector>

#include "export/ArchiveShelf.h"
#include "export/FrmEnterPass.h"
#include "shell/FrmMain.h"
#include "tests/support/Files.h"
#include "tests/support/WindowTest.h"
#include "widgets/QVTButton.h"
#include "widgets/QVTButtonSmall.h"
#include "widgets/SkinPanel.h"

namespace quill {
namespace {

class HelpCommands : public test::WindowTest {
protected:
    TFormMain& open() {
        TFormMain& form = makeWindow();
        form.Help().OpenUrl = [this](const QUrl& url) {
            opened_.push_back(url);
            return true;
        };
        form.show();
        return form;
    }
    static void click(QWidget* control) {
        QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, control->rect().center());
    }

    std::vector<QUrl> opened_;
};

TEST_F(HelpCommands, HelpShowsTheUserGuideAndTheWebCommandsTheirPagesOfTheMakersSite) {
    TFormMain& form = open();
    const QString site = QStringLiteral("https://") + QString::fromLatin1(kMakerHost);
    const QString howTo =
        QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/quillsms-help.html")
            .toString();
    const struct {
        const char* command;
        std::function<void()> run;
        QString address;
    } cases[] = {
        {"title-bar help", [&] { click(form.XP_ButtonSmall2); }, howTo},
        {"File > Help", [&] { form.Menu().Help1->trigger(); }, howTo},
        {"web address label", [&] { click(form.Label3); }, site + u'/'},
        {"WebSite", [&] { click(form.ButtonWebSite); }, site + u'/'},
        {"File > Check Update", [&] { form.Menu().CheckUpdate1->trigger(); },
         site + QStringLiteral("/updatequillsms-5000.php?v=5000")},
    };
    for (const auto& c : cases) {
        opened_.clear();
        c.run();
        ASSERT_EQ(opened_.size(), 1U) << c.command;
        EXPECT_EQ(opened_[0].toString(), c.address) << c.command;
    }
    EXPECT_EQ(form.Label3->text(), QString::fromLatin1(kMakerHost));
    EXPECT_TRUE(form.Help().UpdateCheckUrl().toString().endsWith(QStringLiteral("?v=5000")));
    // A press that leaves the label before the button comes up is no click.
    opened_.clear();
    QTest::mousePress(form.Label3, Qt::LeftButton, Qt::NoModifier, {5, 5});
    QTest::mouseRelease(form.Label3, Qt::LeftButton, Qt::NoModifier, {5, 40});
    EXPECT_TRUE(opened_.empty());
    EXPECT_TRUE(log().empty()) << log();
}

TEST_F(HelpCommands, WhenNoBrowserCanBeStartedTheStatusLineSaysSo) {
    TFormMain& form = open();
    const struct {
        const char* command;
        std::function<void()> run;
        const char* said;
    } cases[] = {
        {"help", [&] { form.XP_ButtonSmall2Click(); }, "No web browser could show the user guide"},
        {"update", [&] { form.CheckUpdate1Click(); }, "No web browser could be started"},
        {"web site", [&] { form.ButtonWebSiteClick(); }, "No web browser could be started"},
    };
    for (const auto& c : cases) {
        form.Status().SetNotifierText("All SMS");
        form.Help().OpenUrl = [](const QUrl&) { return false; };
        c.run();
        EXPECT_EQ(form.Status().NotifierText(), c.said) << c.command;
    }
    // A handler that fails outright is logged as well, and the program goes on.
    form.Help().OpenUrl = [](const QUrl&) -> bool { throw std::runtime_error("no browser"); };
    form.Label3Click();
    EXPECT_NE(log().find("Label3Click:no browser"), std::string::npos) << log();
    EXPECT_EQ(form.Status().NotifierText(), "Cannot open the web page: no browser");
}

TEST_F(HelpCommands, TheFileMenuOpensRightBelowThePanelWhereverTheWindowWasMoved) {
    TFormMain& form = open();
    // The commands that open messages, a separator, then help.
    const QList<QAction*> items = form.Menu().LumPopupMenuSongs->actions();
    ASSERT_EQ(items.size(), 5);
    EXPECT_TRUE(items[2]->isSeparator());
    EXPECT_EQ(items[3], form.Menu().Help1);
    EXPECT_EQ(items[3]->text(), "Help");
    EXPECT_EQ(items[4], form.Menu().CheckUpdate1);
    EXPECT_EQ(items[4]->text(), "Check Update");
    for (const QPoint place : {QPoint(10, 20), QPoint(73, 91)}) {
        form.move(place);
        QApplication::processEvents();
        ASSERT_EQ(form.pos(), place);
        click(form.PanelSelect);
        ASSERT_TRUE(form.Menu().LumPopupMenuSongs->isVisible());
        EXPECT_EQ(form.Menu().LumPopupMenuSongs->pos(), place + QPoint(6, 45 + 22));
        form.Menu().LumPopupMenuSongs->close();
    }
}

TEST_F(HelpCommands, ThePromptsHelpIsTheUserGuideBesideTheProgram) {
    TFormMain& form = open();
    const QString guide = QCoreApplication::applicationDirPath() + "/quillsms-help.html";
    ASSERT_TRUE(QFileInfo(guide).isFile()) << "the guide is copied beside the programs";
    EXPECT_EQ(form.Help().HelpFile(), guide);
    ASSERT_NE(form.Shelf().FormEnterPass(), nullptr);
    EXPECT_EQ(form.Shelf().FormEnterPass()->HelpFile, guide);

    // A help file of another platform's format in the work folder does not take its place.
    test::writeText(work() / "quillet.chm", "help");
    EXPECT_EQ(form.Help().HelpFile(), guide);
}

}  // namespace
}  // namespace quill
