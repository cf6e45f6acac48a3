// SPDX-License-Identifier: MIT
// The station's rules on virtual time: once per attachment, the same device across its
// re-enumeration, retry only after a replug, --count and a stop.

#include "updating/Station.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvane::updating {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

PresentDevice audio(const std::string& port, const std::string& serial) {
    return {1, allIdentities()[0], "audio#" + port, serial, port};
}
PresentDevice boot(const std::string& port) {
    return {1, allIdentities()[3], "boot#" + port, std::nullopt, port};
}

std::vector<std::string> ports(const std::vector<PresentDevice>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) {
        out.push_back(d.port);
    }
    return out;
}

using Ports = std::vector<std::string>;

TEST(Station, UpdatesADeviceOnceAcrossItsReenumeration) {
    StationRules station;
    EXPECT_EQ(ports(station.look({audio("1-1", "A")}, seconds(0)).start), Ports{"1-1"});
    // during the update: boot mode without a serial, then gone for a moment
    EXPECT_TRUE(station.look({boot("1-1")}, seconds(1)).start.empty());
    EXPECT_TRUE(station.look({}, seconds(2)).start.empty());
    station.finished("1-1", true, seconds(3));
    // after it: gone while it restarts, then back in audio mode with its serial
    auto look = station.look({}, seconds(3) + milliseconds(500));
    EXPECT_TRUE(look.start.empty());
    EXPECT_TRUE(look.pulledOut.empty());
    EXPECT_TRUE(station.look({audio("1-1", "A")}, seconds(4)).start.empty());
    EXPECT_TRUE(station.look({audio("1-1", "A")}, seconds(60)).start.empty());
    EXPECT_EQ(station.totals().passed, 1);
    EXPECT_EQ(station.totals().running, 0);
}

TEST(Station, ADeviceThatCameBackInBootModeIsTheSameOneAndTakesItsSerialLater) {
    StationRules station;
    EXPECT_EQ(ports(station.look({boot("1-2")}, seconds(0)).start), Ports{"1-2"});
    station.finished("1-2", true, seconds(1));
    EXPECT_TRUE(station.look({audio("1-2", "B")}, seconds(2)).start.empty());
    // another device on that port later, without a pull seen in between: a new attachment
    auto look = station.look({audio("1-2", "C")}, seconds(3));
    EXPECT_EQ(ports(look.start), Ports{"1-2"});
    EXPECT_EQ(look.pulledOut, Ports{"1-2"});
}

TEST(Station, AFailedDeviceIsRetriedOnlyAfterAReplug) {
    StationRules station;
    ASSERT_EQ(station.look({audio("1-1", "A")}, seconds(0)).start.size(), 1u);
    station.finished("1-1", false, seconds(1));
    for (int t = 2; t < 10; ++t) {
        EXPECT_TRUE(station.look({audio("1-1", "A")}, seconds(t)).start.empty()) << t;
    }
    const auto pulled = station.look({}, seconds(20));
    EXPECT_EQ(pulled.pulledOut, Ports{"1-1"});
    EXPECT_EQ(ports(station.look({audio("1-1", "A")}, seconds(21)).start), Ports{"1-1"});
    station.finished("1-1", true, seconds(22));
    const auto totals = station.totals();
    EXPECT_EQ(totals.failed, 1);
    EXPECT_EQ(totals.passed, 1);
}

TEST(Station, APullDuringTheRestartTimeIsSeenOnceThatTimeHasPassed) {
    StationRules station;
    ASSERT_EQ(station.look({audio("1-1", "A")}, seconds(0)).start.size(), 1u);
    station.finished("1-1", true, seconds(10));
    EXPECT_TRUE(
        station.look({}, seconds(10) + kReenumerationTime - milliseconds(1)).pulledOut.empty());
    EXPECT_EQ(station.look({}, seconds(10) + kReenumerationTime).pulledOut, Ports{"1-1"});
    // the same unit plugged in again is updated again
    EXPECT_EQ(ports(station.look({audio("1-1", "A")}, seconds(20)).start), Ports{"1-1"});
}

TEST(Station, AnUpdateThatRunsLongIsNeverTakenAsPulledOut) {
    StationRules station;
    ASSERT_EQ(station.look({audio("1-3", "A")}, seconds(0)).start.size(), 1u);
    EXPECT_TRUE(station.look({}, seconds(100)).pulledOut.empty());
    EXPECT_TRUE(station.look({audio("1-3", "A")}, seconds(101)).start.empty());
    EXPECT_EQ(station.totals().running, 1);
}

TEST(Station, CountTakesThatManyDevicesAndEndsWhenTheyHaveFinished) {
    StationRules station(2);
    const auto look =
        station.look({audio("1-1", "A"), audio("1-2", "B"), audio("1-3", "C")}, seconds(0));
    EXPECT_EQ(ports(look.start), (Ports{"1-1", "1-2"}));
    EXPECT_FALSE(station.taking());
    EXPECT_FALSE(station.done());
    station.finished("1-1", true, seconds(1));
    EXPECT_FALSE(station.done());
    EXPECT_TRUE(station.look({audio("1-3", "C")}, seconds(2)).start.empty());
    station.finished("1-2", false, seconds(3));
    EXPECT_TRUE(station.done());
}

TEST(Station, AStopTakesNoNewDeviceAndEndsWhenTheRunningOnesHaveEnded) {
    StationRules station;
    ASSERT_EQ(station.look({audio("1-1", "A")}, seconds(0)).start.size(), 1u);
    station.stop();
    EXPECT_TRUE(station.look({audio("1-1", "A"), audio("1-2", "B")}, seconds(1)).start.empty());
    EXPECT_FALSE(station.done());  // never ends inside an update
    station.finished("1-1", true, seconds(2));
    EXPECT_TRUE(station.done());
    EXPECT_EQ(station.totals().passed, 1);
}

TEST(Station, ADeviceWithoutAPortIsKnownByItsPath) {
    StationRules station;
    const PresentDevice a{1, allIdentities()[0], "path-a", "A", ""};
    const PresentDevice b{2, allIdentities()[0], "path-b", "B", ""};
    const auto look = station.look({a, b}, seconds(0));
    ASSERT_EQ(look.start.size(), 2u);
    EXPECT_EQ(placeOf(look.start[0]), "path-a");
    station.finished("path-a", true, seconds(1));
    EXPECT_TRUE(station.look({a, b}, seconds(2)).start.empty());
    EXPECT_EQ(station.totals().passed, 1);
}

}  // namespace
}  // namespace norvane::updating
