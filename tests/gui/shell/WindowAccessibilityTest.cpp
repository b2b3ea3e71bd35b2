// A screen reader's view of the window: the roles and names of the skinned controls, the
// conversation list's entries and the bubbles, and the status line read out when it changes.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>

#include "export/CopyFlow.h"
#include "shell/FrmMain.h"
#include "store/QuillSMSindexpanel.h"
#include "store/QuillSMSpanel.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/WindowTest.h"
#include "widgets/Button2.h"
#include "widgets/QVTButton.h"
#include "widgets/QVTButtonSmall.h"
#include "widgets/SkinPanel.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kStart = 1'700'000'000;

// Every node of the accessibility tree under `node` whose role is `role`, depth first.
void collect(QAccessibleInterface* node, QAccessible::Role role,
             std::vector<QAccessibleInterface*>& found, int depth = 0) {
    if (!node || depth > 40) return;
    if (node->role() == role) found.push_back(node);
    for (int i = 0; i < node->childCount(); ++i)
        collect(node->child(i), role, found, depth + 1);
}

using WindowAccessibility = test::WindowTest;

TEST_F(WindowAccessibility, TheTreeListsTheConversationsAndReadsTheBubbles) {
    TFormMain& form = makeWindow();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const std::string db = (work() / "sdb.orb").string();
    test::createMessageDatabase(db, {{"5550100", kStart, "hello there", 2},
                                     {"5550100", kStart + 60, "hi", 3},
                                     {"5550199", kStart + 120, "only one", 2}});
    form.Conversations().GenerateSMSIndexPanel(db, work() / "sab.orb");

    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&form);
    ASSERT_NE(root, nullptr);
    std::vector<QAccessibleInterface*> items;
    collect(root, QAccessible::ListItem, items);
    std::vector<std::string> names;
    for (auto* item : items) {
        names.push_back(item->text(QAccessible::Name).toStdString());
        std::cout << "  list entry: " << names.back() << '\n';
    }
    ASSERT_EQ(names.size(), 2u);
    const auto has = [&](const std::string& start, const char* count) {
        return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
            return n.rfind(start + ", " + count + ", ", 0) == 0 && n.size() > start.size() + 15;
        });
    };
    EXPECT_TRUE(has("5550100", "2 messages"));
    EXPECT_TRUE(has("5550199", "1 message"));

    // The title bar's glyph buttons read their hints, the text buttons their captions, the
    // status line is a status bar.
    const struct {
        QWidget* control;
        QAccessible::Role role;
        QString name;
    } controls[] = {
        {form.XP_ButtonSmall1, QAccessible::PushButton, "Minimize"},
        {form.XP_ButtonSmall3, QAccessible::PushButton, "Close"},
        {form.ButtonWebSite, QAccessible::PushButton, "WebSite"},
        {form.Copy().ButtonCopySMS(), QAccessible::PushButton, "Copy All SMS"},
        {form.Notifier, QAccessible::StatusBar, form.Notifier->Caption()},
    };
    for (const auto& c : controls) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(c.control);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), c.role) << c.name.toStdString();
        EXPECT_EQ(node->text(QAccessible::Name), c.name);
    }

    // A bubble reads who sent it, when, and its text; the status line reads what it shows.
    // (The change itself is sent as a name change, which a screen reader's bridge reads out;
    // without a windowing system there is no bridge to see it.)
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(form.Notifier);
    auto* entry = ConversationView::pageContent(form.Conversations().BasePanel())
                      ->findChildren<TQuillSMSIndexPanel*>(Qt::FindDirectChildrenOnly)
                      .at(0);
    form.SMSIndexClick(entry);
    const auto bubbles = ConversationView::pageContent(form.Conversations().BasePanel())
                             ->findChildren<TQuillSMSPanel*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(bubbles.size(), 2);
    std::vector<QString> read;
    for (auto* bubble : bubbles) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(bubble);
        EXPECT_EQ(node->role(), QAccessible::StaticText);
        read.push_back(node->text(QAccessible::Name));
    }
    EXPECT_TRUE(read[0].startsWith("5550100, ")) << read[0].toStdString();
    EXPECT_TRUE(read[0].endsWith(", hello there")) << read[0].toStdString();
    EXPECT_TRUE(read[1].startsWith("Me, ")) << read[1].toStdString();
    EXPECT_TRUE(read[1].endsWith(", hi")) << read[1].toStdString();
    EXPECT_EQ(status->text(QAccessible::Name), "SMS from 5550100");
}

}  // namespace
}  // namespace quill
