// SPDX-License-Identifier: MIT
// The one device guard: an action started inside another is refused, and the end of each
// action that held it is told once.
#include <gtest/gtest.h>

#include <vector>

#include "hold/DeviceGuard.h"

namespace norvane::hold {
namespace {

TEST(DeviceGuardTest, ReportsTheEndOfEveryActionButNotARefusedOne) {
    DeviceGuard guard;
    std::vector<bool> busyWhenTold;
    guard.setReleaseListener([&] { busyWhenTold.push_back(guard.busy()); });
    {
        DeviceGuard::Hold outer(guard);
        ASSERT_TRUE(outer.owns());
        DeviceGuard::Hold refused(guard);  // an action started from inside the first one
        EXPECT_FALSE(refused.owns());
    }
    EXPECT_EQ(busyWhenTold, std::vector<bool>{false});  // once, and free by then
    ASSERT_TRUE(guard.tryAcquire());
    guard.release();
    EXPECT_EQ(busyWhenTold, (std::vector<bool>{false, false}));
}

}  // namespace
}  // namespace norvane::hold
