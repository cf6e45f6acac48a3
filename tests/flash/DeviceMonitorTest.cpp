// SPDX-License-Identifier: MIT
// The device monitor's state machine without a window: the simulated chip on a virtual
// clock behind the channel, a view that records what it is told.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "device/ChipCommands.h"
#include "device/NorvaneUsb.h"
#include "flash/DeviceMonitor.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"

namespace norvane::flash {
namespace {

// Drives a device monitor tick by tick against a simulated USB backend and checks three things:
// the search settings left in the channel, the state reported and what the view was told. The
// recording view keeps only the latest text, colour and interval, but counts the requests to
// disable Start. The fixture switches detection on before each test. Tests then plug, unplug or
// disturb a simulated device, call tick and compare; no real time has to pass, since a tick
// happens only when called.
class RecordingMonitorView : public MonitorView {
  public:
    void showText(MonitorPlace place, std::string_view text) override {
        // The enum value is the array index, so MonitorPlace must stay within 0 to 3 to match the
        // four slots.
        texts[static_cast<std::size_t>(place)] = std::string(text);
    }
    void setPresenceColour(PresenceColour c) override { colour = c; }
    void disableStart() override { ++startDisabled; }
    void setTickInterval(int milliseconds) override { interval = milliseconds; }

    std::string text(MonitorPlace place) const { return texts[static_cast<std::size_t>(place)]; }

    // The boot device cases expect exactly this bare label, with no version after it.
    std::string texts[4] = {"", "", "", "Current Firmware:"};
    // Empty until the monitor sets a colour, so a comparison with a colour also fails if none was
    // ever set.
    std::optional<PresenceColour> colour;
    int startDisabled = 0;
    int interval = 1000;
};

class DeviceMonitorTest : public ::testing::Test {
  protected:
    // Members are built in declaration order, so whatever the monitor is constructed from must
    // stay above it.
    platform::VirtualClock clock;
    sim::SimBackend backend{clock};
    NorvaneUsb usb{backend};
    ChipCommands chip{usb, clock};
    SequenceFlags flags;
    hold::DeviceGuard guard;
    RecordingMonitorView view;
    DeviceMonitor monitor{chip, flags, guard, view};

    void SetUp() override { monitor.switchDetection(true); }

    static sim::DeviceConfig device(std::uint16_t vid, std::uint16_t pid, sim::DeviceMode mode) {
        sim::DeviceConfig config;
        config.vid = vid;
        config.pid = pid;
        config.mode = mode;
        return config;
    }
    // Returns the number of ticks used, counting from 1. It ticks before looking, so a device that
    // is already found and stays found gives 1.
    int tickUntilFound(int maxTicks) {
        for (int i = 1; i <= maxTicks; ++i) {
            monitor.tick();
            if (usb.isFound()) {
                return i;
            }
        }
        // Callers assert a result above 0, so -1 fails the test.
        return -1;
    }
};

// With nothing attached the path alternates on every tick, the rows rotate 1, 2, 0 and the
// boot identities alternate; the interval drops to 100 ms at the first switch to the ISP path.
TEST_F(DeviceMonitorTest, SearchesTheProductsAndBootIdentitiesInTurn) {
    struct Attempt {
        AccessPath path;
        std::string match;
        int interval;
    };
    // Six ticks make three audio tries, one full turn of the rows, and three ISP tries, enough for
    // the first boot identity to come round again.
    const std::vector<Attempt> expected = {
        {AccessPath::AudioDriver, "vid_2fc6&pid_f081", 1000},
        {AccessPath::IspDriver, "vid_2fc6&pid_6000", 100},
        {AccessPath::AudioDriver, "vid_2fc6&pid_f082", 100},
        {AccessPath::IspDriver, "vid_0ea0&pid_6000", 100},
        {AccessPath::AudioDriver, "vid_2fc6&pid_f080", 100},
        {AccessPath::IspDriver, "vid_2fc6&pid_6000", 100},
    };
    // Each tick changes the path, so starting on ISP makes the first attempt an audio one.
    usb.setAccessPath(AccessPath::IspDriver);  // the channel's state before the first tick
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Refilled before every tick, so the status check below proves that this tick wrote the
        // text.
        view.texts[1] = "loaded";
        monitor.tick();
        EXPECT_EQ(usb.getAccessPath(), expected[i].path) << i;
        EXPECT_EQ(std::string(usb.matchString()), expected[i].match) << i;
        EXPECT_EQ(view.interval, expected[i].interval) << i;
        EXPECT_EQ(view.text(MonitorPlace::updateFileStatus), "No Updated File !") << i;
        EXPECT_EQ(view.text(MonitorPlace::deviceFound), "No device is available") << i;
        EXPECT_EQ(view.startDisabled, static_cast<int>(i) + 1) << i;
    }
}

TEST_F(DeviceMonitorTest, ShowsWhatItFound) {
    struct Case {
        sim::DeviceConfig config;
        std::string detected;
        std::string version;  // the firmware version shown afterwards
    };
    auto audio = device(0x2fc6, 0xf080, sim::DeviceMode::Audio);
    audio.firmwareMajor = 2;
    // A minor of 10 must keep its zero: V2.10, not V2.1.
    audio.firmwareMinor = 10;
    const std::vector<Case> cases = {
        {audio, "Find Device Yvo USB Audio SE", "Current Firmware:V2.10"},
        {device(0x2fc6, 0x6000, sim::DeviceMode::Boot), "Firmware update device 2FC6 is exist",
         "Current Firmware:"},
        {device(0x0ea0, 0x6000, sim::DeviceMode::Boot), "Firmware update device 0EA0 is exist",
         "Current Firmware:"},
    };
    for (const auto& c : cases) {
        // Each case gets its own channel, monitor and view, so the search position and texts of
        // the previous case cannot leak in. Only the flags and guard are shared, and nothing here
        // changes them.
        platform::VirtualClock caseClock;
        sim::SimBackend caseBackend{caseClock};
        NorvaneUsb caseUsb{caseBackend};
        ChipCommands caseChip{caseUsb, caseClock};
        RecordingMonitorView caseView;
        DeviceMonitor caseMonitor{caseChip, flags, guard, caseView};
        caseMonitor.switchDetection(true);
        caseBackend.plug(c.config);
        bool found = false;
        // Six ticks give each path three turns, enough for all three audio rows or both boot
        // identities, whichever path comes first.
        for (int i = 0; i < 6 && !found; ++i) {
            caseMonitor.tick();
            found = caseUsb.isFound();
        }
        ASSERT_TRUE(found) << c.detected;
        EXPECT_EQ(caseView.text(MonitorPlace::deviceFound), c.detected);
        EXPECT_EQ(caseView.text(MonitorPlace::firmwareVersion), c.version);
        EXPECT_FALSE(caseUsb.isOpen());
        // The watch interval and state are checked after one further tick, not on the tick that
        // found the device.
        caseMonitor.tick();
        EXPECT_EQ(caseView.interval, kMonitorWatchIntervalMs);
        EXPECT_EQ(caseMonitor.state(), DeviceMonitor::State::Watching);
    }
}

TEST_F(DeviceMonitorTest, AVersionThatCannotBeReadLeavesTheLastOneShown) {
    auto& dev = backend.plug(device(0x2fc6, 0xf080, sim::DeviceMode::Audio));
    ASSERT_GT(tickUntilFound(6), 0);
    const std::string shown = view.text(MonitorPlace::firmwareVersion);
    ASSERT_EQ(shown, "Current Firmware:V1.0");
    // Faults start at the next transfer, for example the 13th if 12 were made, and the long count
    // keeps a simple retry from succeeding. The device itself stays plugged in.
    dev.faults().failTransferAt = dev.transfers() + 1;
    dev.faults().failTransferCount = 1000;
    monitor.tick();
    EXPECT_EQ(view.text(MonitorPlace::firmwareVersion), shown);
}

TEST_F(DeviceMonitorTest, AnUnplugIsReportedOnTheSameTick) {
    auto& dev = backend.plug(device(0x2fc6, 0xf080, sim::DeviceMode::Audio));
    ASSERT_GT(tickUntilFound(6), 0);
    // Search ticks that found nothing have already raised this count, so the check below compares
    // against a baseline.
    const int disabled = view.startDisabled;
    backend.unplug(dev);
    monitor.tick();
    EXPECT_FALSE(usb.isFound());
    EXPECT_EQ(view.text(MonitorPlace::deviceFound), "No device is available");
    EXPECT_EQ(view.colour, PresenceColour::ButtonFace);
    EXPECT_EQ(view.startDisabled, disabled + 1);
}

// The states in which a tick leaves the channel's search alone.
TEST_F(DeviceMonitorTest, StandsAsideWhenOffPausedFinishedOrTheDeviceIsBusy) {
    backend.plug(device(0x2fc6, 0xf080, sim::DeviceMode::Audio));
    ASSERT_GT(tickUntilFound(6), 0);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        DeviceMonitor::State state;
        bool stillFound;
    };
    // Lives outside the lambdas so that the busy case's hold lasts through the tick, until the
    // next reset.
    std::optional<hold::DeviceGuard::Hold> hold;
    // The off case must stay last: the colour check after the loop reads what the final case left
    // behind.
    const std::vector<Case> cases = {
        {"paused", [&] { flags.updateRunning = true; }, DeviceMonitor::State::Paused, true},
        {"busy", [&] { hold.emplace(guard); }, DeviceMonitor::State::Watching, true},
        {"finished", [&] { flags.updateFinished = true; }, DeviceMonitor::State::Finished, true},
        {"off", [&] { monitor.switchDetection(false); }, DeviceMonitor::State::Off, false},
    };
    for (const auto& c : cases) {
        // Undo the previous case first; with a flag, a hold or detection still off, the monitor
        // would stand aside instead of searching.
        flags = SequenceFlags{};
        hold.reset();
        monitor.switchDetection(true);
        ASSERT_GT(tickUntilFound(6), 0) << c.name;
        c.arrange();
        // Marked after arrange, so only a write by the tick itself can replace it. Slot 0 is the
        // deviceFound text.
        view.texts[0] = "untouched";
        monitor.tick();
        EXPECT_EQ(monitor.state(), c.state) << c.name;
        EXPECT_EQ(usb.isFound(), c.stillFound) << c.name;
        EXPECT_EQ(view.text(MonitorPlace::deviceFound), "untouched") << c.name;
        EXPECT_FALSE(usb.isOpen()) << c.name;
    }
    EXPECT_EQ(view.colour, PresenceColour::Gray);
}

}  // namespace
}  // namespace norvane::flash
