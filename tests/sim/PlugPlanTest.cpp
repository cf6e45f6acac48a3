// SPDX-License-Identifier: MIT
// The timed plug plan: what it accepts, what it refuses and why, and the simulated bus
// following it on virtual time.

#include "sim/PlugPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/Protocol.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"
#include "sim/Simulation.h"
#include "sim/SimulationOptions.h"

namespace norvane::sim {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The second argument of parsePlugPlan is the number of devices, so these plans may name devices 1
// to 3.
TEST(PlugPlan, ReadsEntriesInOrderOfTime) {
    struct Case {
        std::string plan;
        std::vector<PlugEvent> events;
    };
    const std::vector<Case> cases = {
        {"0:+1", {{seconds(0), 1, true}}},
        {"2.5:+2,10:-2", {{milliseconds(2500), 2, true}, {seconds(10), 2, false}}},
        // written out of order: sorted by time, one time keeps the written order
        {"5:-1,1:+1,1:+3", {{seconds(1), 1, true}, {seconds(1), 3, true}, {seconds(5), 1, false}}},
        {"0.001:+1,0.001:-1,0.002:+1",
         {{milliseconds(1), 1, true}, {milliseconds(1), 1, false}, {milliseconds(2), 1, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan);
        EXPECT_EQ(parsePlugPlan(c.plan, 3), c.events);
    }
}

// The expected text quotes the entry at fault, not the whole plan. In "1:+2,2:+2" that is the
// second entry, and after the trailing comma of "1:+1," it is an empty one. A device that the plan
// names counts as unplugged until its first "+", which is why "1:-2" alone is refused.
TEST(PlugPlan, RefusesABadPlanNamingTheEntry) {
    struct Case {
        std::string plan;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "plug plan entry \"\" is not SECONDS:+K or SECONDS:-K"},
        {"1:+1,", "plug plan entry \"\" is not SECONDS:+K or SECONDS:-K"},
        {"1+1", "plug plan entry \"1+1\" is not SECONDS:+K or SECONDS:-K"},
        {"1:1", "plug plan entry \"1:1\" is not SECONDS:+K or SECONDS:-K"},
        {"1:+", "plug plan entry \"1:+\" is not SECONDS:+K or SECONDS:-K"},
        {"1:+x", "plug plan entry \"1:+x\" is not SECONDS:+K or SECONDS:-K"},
        {"-1:+1", "plug plan entry \"-1:+1\": the time must be seconds, e.g. 2 or 0.5"},
        {"1.:+1", "plug plan entry \"1.:+1\": the time must be seconds, e.g. 2 or 0.5"},
        {"1e3:+1", "plug plan entry \"1e3:+1\": the time must be seconds, e.g. 2 or 0.5"},
        {" 1:+1", "plug plan entry \" 1:+1\": the time must be seconds, e.g. 2 or 0.5"},
        {"1:+4", "plug plan entry \"1:+4\" names device 4 of 3"},
        {"1:+0", "plug plan entry \"1:+0\" names device 0 of 3"},
        {"1:-2", "plug plan entry \"1:-2\" pulls out device 2 that is not plugged in"},
        {"1:+2,2:+2", "plug plan entry \"2:+2\" plugs device 2 that is already plugged in"},
        // the order of time decides, not the written order
        {"3:+1,2:-1", "plug plan entry \"2:-1\" pulls out device 1 that is not plugged in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan);
        try {
            static_cast<void>(parsePlugPlan(c.plan, 3));
            // Reached only when the plan was accepted, which would otherwise pass unnoticed. An
            // exception of another type is not caught here and fails the test.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

TEST(PlugPlan, TheOptionHoldsDevicesToTheirNumber) {
    // The plan is held against --sim-devices, so device 3, which the other tests allow, is refused
    // here because there are only two.
    const auto read =
        readSimulationArguments({"--simulate", "--sim-devices", "2", "--sim-plug", "0:+1,1:+3"});
    EXPECT_NE(read.error.find("\"1:+3\" names device 3 of 2"), std::string::npos) << read.error;
    // With --sim-devices left out there is one device. Its number is therefore valid, and the
    // entry fails because it pulls out a device that was not plugged in before.
    const auto bad = readSimulationArguments({"--simulate", "--sim-plug", "1:-1"});
    EXPECT_NE(bad.error.find("--sim-plug"), std::string::npos) << bad.error;
    EXPECT_NE(bad.error.find("\"1:-1\""), std::string::npos) << bad.error;
}

// Lists what the bus shows at the clock's present time. The serials are sorted so that the
// comparisons do not depend on the order of enumeration, and a device without a serial would show
// as "-".
std::vector<std::string> pluggedSerials(SimBackend& backend) {
    auto entries = backend.enumerate(protocol::kAudioInterfaceGuid).value();
    std::vector<std::string> serials;
    for (const auto& entry : entries) {
        serials.push_back(entry.serial.value_or("-"));
    }
    std::sort(serials.begin(), serials.end());
    return serials;
}

TEST(PlugPlan, TheBusFollowsThePlanOnItsClock) {
    platform::VirtualClock clock;
    SimBackend backend(clock);
    SimulationSettings settings;
    settings.devices = 3;
    // With no bus time the calls do not move the clock, so the steps below land exactly on the
    // moments of the plan.
    settings.busTime = {};
    settings.plugPlan = parsePlugPlan("0:+1,1:+2,2.5:-1,4:+1", 3);
    static_cast<void>(plugSimulatedDevices(backend, settings));

    // device 3 is not in the plan: plugged from the start
    EXPECT_EQ(pluggedSerials(backend), (std::vector<std::string>{"SIM0000001", "SIM0000003"}));
    // One millisecond before the entry "1:+2", so nothing may have changed. The next step reaches
    // exactly 1000 ms, and the entry takes effect at that very moment.
    clock.advance(milliseconds(999));
    EXPECT_EQ(pluggedSerials(backend), (std::vector<std::string>{"SIM0000001", "SIM0000003"}));
    clock.advance(milliseconds(1));
    EXPECT_EQ(pluggedSerials(backend),
              (std::vector<std::string>{"SIM0000001", "SIM0000002", "SIM0000003"}));
    // Index 0 is device 1. Its path is taken while it is plugged in, to be tried again after it is
    // pulled out.
    const auto path1 = backend.devices()[0]->interfacePath();
    const auto handle = backend.open(path1);
    ASSERT_TRUE(handle.ok());
    // 1000 ms + 1500 ms = 2500 ms, the moment of "2.5:-1".
    clock.advance(milliseconds(1500));
    EXPECT_EQ(pluggedSerials(backend), (std::vector<std::string>{"SIM0000002", "SIM0000003"}));
    // The pulled device stays in devices(), so index 0 still means device 1 and only its plugged
    // state changes.
    EXPECT_FALSE(backend.devices()[0]->plugged());
    EXPECT_FALSE(backend.open(path1).ok());  // pulled out: gone for every handle
    backend.close(*handle);
    // This brings the clock to 4.5 s, half a second past "4:+1".
    clock.advance(seconds(2));
    EXPECT_EQ(pluggedSerials(backend),
              (std::vector<std::string>{"SIM0000001", "SIM0000002", "SIM0000003"}));
    EXPECT_EQ(backend.devices()[0]->port(), "1-1");  // back on its own port
}

}  // namespace
}  // namespace norvane::sim
