// SPDX-License-Identifier: MIT
#include "updating/UpdateProgress.h"

#include <gtest/gtest.h>

namespace norvane::updating {
namespace {

using flash::Phase;

TEST(UpdateProgressTest, EachPhaseFillsItsShareOfTheWhole) {
    struct Case {
        Phase phase;
        std::uint64_t done, total;
        int phasePercent, overall;
    };
    const Case cases[] = {
        {Phase::Erase, 7, 0, 0, 0},  // a whole-chip erase: its end is unknown
        {Phase::BlankCheck, 0, 1000, 0, 15},
        {Phase::BlankCheck, 500, 1000, 50, 25},
        {Phase::Program, 1000, 1000, 100, 70},
        {Phase::Verify, 250, 1000, 25, 76},
        {Phase::Verify, 1000, 1000, 100, 95},
    };
    UpdateProgress progress;
    for (const auto& c : cases) {
        const auto point = progress.update(c.phase, c.done, c.total);
        EXPECT_EQ(point.phasePercent, c.phasePercent) << flash::phaseName(c.phase) << " " << c.done;
        EXPECT_EQ(point.overallPercent, c.overall) << flash::phaseName(c.phase) << " " << c.done;
    }
    EXPECT_EQ(progress.finish(true).overallPercent, 100);
}

TEST(UpdateProgressTest, TheWholeNeverGoesBackAndStaysWhereAFailedUpdateStopped) {
    UpdateProgress progress;
    EXPECT_EQ(progress.update(Phase::Program, 500, 1000).overallPercent, 52);
    // a byte count past its total, or a phase met again, does not move the figure back
    EXPECT_EQ(progress.update(Phase::BlankCheck, 2000, 1000).overallPercent, 52);
    EXPECT_EQ(progress.finish(false).overallPercent, 52);
}

}  // namespace
}  // namespace norvane::updating
