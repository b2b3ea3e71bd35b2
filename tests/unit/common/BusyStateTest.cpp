#include <gtest/gtest.h>

#include "common/BusyState.h"

namespace quill {
namespace {

using Holder = BusyState::Holder;

// Overlapping work: each release ends only its own hold, in any order.
TEST(BusyState, TheWindowIsBusyWhileAnyHoldIsTaken) {
    BusyState busy;
    EXPECT_FALSE(busy.IsBusy());
    busy.Hold(Holder::ArchiveWork);
    busy.Hold(Holder::ReadOut);
    busy.Release(Holder::ArchiveWork);
    EXPECT_TRUE(busy.IsBusy()) << "the read-out still holds the window";
    EXPECT_TRUE(busy.Holds(Holder::ReadOut));
    busy.Release(Holder::ArchiveWork);  // released twice: still only its own
    EXPECT_TRUE(busy.IsBusy());
    busy.Release(Holder::ReadOut);
    EXPECT_FALSE(busy.IsBusy());
}

// The read-out that found its databases clears every hold; work still under way takes its hold
// again at its next step.
TEST(BusyState, ClearEndsEveryHold) {
    BusyState busy;
    busy.Hold(Holder::ReadOut);
    busy.Hold(Holder::Conversation);
    busy.Clear();
    EXPECT_FALSE(busy.IsBusy());
    EXPECT_FALSE(busy.Holds(Holder::Conversation));
    busy.Hold(Holder::Conversation);
    EXPECT_TRUE(busy.IsBusy());
}

}  // namespace
}  // namespace quill
