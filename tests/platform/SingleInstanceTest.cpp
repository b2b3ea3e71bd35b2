#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <filesystem>
#include <optional>

#include "platform/SingleInstance.h"

namespace quill {
namespace {

TEST(SingleInstanceLock, OneHolderAtATimeAndTheFileLeftBehindIsNoObstacle) {
    const QString name = QStringLiteral("Morwen Quillet SMS");
    std::optional<SingleInstanceLock> first(std::in_place, name);
    ASSERT_EQ(first->state(), SingleInstanceLock::State::Owned);
    EXPECT_TRUE(first->path().endsWith(QStringLiteral("/Morwen-Quillet-SMS.lock")));
    EXPECT_EQ(std::filesystem::status(first->path().toStdString()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(SingleInstanceLock(name).state(), SingleInstanceLock::State::HeldByOther);
    EXPECT_EQ(SingleInstanceLock(QStringLiteral("Another")).state(),
              SingleInstanceLock::State::Owned);

    const QString path = first->path();
    first.reset();
    ASSERT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(SingleInstanceLock(name).state(), SingleInstanceLock::State::Owned);
}

TEST(SingleInstanceLock, AProgramStartedByTheHolderDoesNotKeepItAfterTheHolderIsGone) {
    const QString name = QStringLiteral("Handed down");
    std::optional<SingleInstanceLock> holder(std::in_place, name);
    ASSERT_EQ(holder->state(), SingleInstanceLock::State::Owned);
    QProcess child;  // stands for the connector: it outlives the holder
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted());
    holder.reset();
    EXPECT_EQ(SingleInstanceLock(name).state(), SingleInstanceLock::State::Owned);
    child.kill();
    child.waitForFinished();
}

}  // namespace
}  // namespace quill
