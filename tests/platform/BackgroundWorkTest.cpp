#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "platform/BackgroundWork.h"

namespace quill {
namespace {

// Blocks the worker until `flag` is set from the calling thread, with a deadline so that a
// fault fails the test instead of hanging it.
bool waitFor(const std::atomic<bool>& flag) {
    QDeadlineTimer deadline(10000);
    while (!flag.load() && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    return flag.load();
}

TEST(BackgroundWork, RunsOffTheCallingThreadWhileItsEventsGoOn) {
    const Qt::HANDLE caller = QThread::currentThreadId();
    std::atomic<bool> timerFired{false}, workerWasElsewhere{false}, sawTimer{false};
    // A timer of the calling thread fires while the work waits for it: the events go on.
    QTimer::singleShot(0, [&] { timerFired = true; });
    std::vector<int> percents;
    std::vector<bool> onCaller;
    runWhileWaiting(
        [&](const std::function<void(double)>& progress) {
            workerWasElsewhere = QThread::currentThreadId() != caller;
            progress(0.25);
            sawTimer = waitFor(timerFired);
            progress(0.999);
        },
        [&](int percent) {
            percents.push_back(percent);
            onCaller.push_back(QThread::currentThreadId() == caller);
        });
    EXPECT_TRUE(workerWasElsewhere);
    EXPECT_TRUE(sawTimer);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 99) << "whole percents, never rounded up to done";
    for (std::size_t i = 0; i < percents.size(); ++i) {
        EXPECT_TRUE(onCaller[i]);
        if (i > 0) {
            EXPECT_LT(percents[i - 1], percents[i]) << "only changes are told";
        }
    }
}

TEST(BackgroundWork, WhatTheWorkThrowsComesBackToTheCaller) {
    EXPECT_THROW(runWhileWaiting([](const auto&) { throw std::runtime_error("disk full"); }, {}),
                 std::runtime_error);
    // Nothing told, nothing shown.
    int told = 0;
    runWhileWaiting([](const auto&) {}, [&](int) { ++told; });
    EXPECT_EQ(told, 0);
}

}  // namespace
}  // namespace quill
