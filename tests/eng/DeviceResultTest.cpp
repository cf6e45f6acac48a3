// SPDX-License-Identifier: MIT
// Every kind of failure a device action can meet keeps its cause, through the one preamble
// all engineering operations share: no device, busy, a slave that did not acknowledge, a
// chip that never answered, and a transfer that failed (with the failure the channel
// recorded), each against the simulated chip with its faults.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "device/I2cMaster.h"
#include "eng/HidKeys.h"
#include "eng/I2cTransaction.h"
#include "eng/RegisterGrid.h"
#include "eng/StreamStatus.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"
#include "tests/support/DeviceResultPrint.h"

namespace norvane::eng {
namespace {

// Runs a table of faults against device actions and checks that each result carries the expected
// outcome, text and recorded cause. Every row gets its own World, a simulated device already found
// on its own backend, clock and guard, so a fault planted for one row cannot reach the next. The
// row's arrange step plants the fault, act runs one operation, and the checks then cover the
// result, the transfer count, the channel and the guard. The members are built from the ones
// declared above them, so their order matters.
struct World {
    platform::VirtualClock clock;
    sim::SimBackend backend{clock};
    NorvaneUsb usb{backend};
    ChipCommands chip{usb, clock};
    I2cMaster master{chip};
    hold::DeviceGuard guard;
    DeviceAccess device{chip, guard};
    sim::SimDevice* dev = nullptr;

    World() {
        sim::DeviceConfig config;
        sim::I2cSlaveConfig slave;
        slave.address = 0x20;
        config.i2cSlaves = {slave};
        dev = &backend.plug(config);
        usb.setAccessPath(AccessPath::AudioDriver);
        usb.setMatchString("vid_2fc6&pid_f080");
        found = usb.findDevice();
    }
    bool found = false;
};

// One row of the table. sendsNothing marks an action refused before any transfer; such a result
// has no failure record, so cause is not compared for it. Where there is a record, an empty cause
// means the channel itself reported no error, as when the slave does not acknowledge.
struct Case {
    const char* name;
    std::function<void(World&)> arrange;  // the fault, before the action
    std::function<DeviceResult(World&)> act;
    DeviceOutcome outcome;
    std::string text;  // the whole line the pages and the command line show
    std::optional<platform::IoFailure> cause;
    bool sendsNothing = false;
};

DeviceResult i2cRead(World& w) {
    const std::array<std::uint8_t, 1> command{0x05};
    std::array<std::uint8_t, 2> out{};
    return readCommandData(w.device, 0x20, command, out);
}

DeviceResult chipRegisterRead(World& w) {
    ChipRegisterSpace space(w.chip);
    RegisterGrid grid(w.device, space, kRegisterPageRules);
    return grid.readOne(0x44);
}

DeviceResult i2cRegisterRead(World& w) {
    // The space goes on referring to this variable, so it has to outlive both the space and the
    // grid.
    const std::uint8_t address = 0x20;
    I2cRegisterSpace space(w.master, address);
    RegisterGrid grid(w.device, space, kI2cPageRules);
    return grid.readOne(0x05);
}

DeviceResult hidKey(World& w) {
    return sendHidKey(w.device, 0x10);
}

DeviceResult streamStatus(World& w) {
    StreamStatusBytes bytes;
    return readStreamStatus(w.device, bytes);
}

TEST(DeviceResult, EveryKindOfFailureKeepsItsCause) {
    using platform::IoFailure;
    const auto none = [](World&) {};
    const auto noDevice = [](World& w) { w.usb.clearFound(); };
    // The guard is taken here and not released, so the action finds it held. That is why the last
    // check of the loop leaves Busy out.
    const auto busy = [](World& w) { ASSERT_TRUE(w.guard.tryAcquire()); };
    const auto nack = [](World& w) { w.dev->faults().i2cNeverAck = true; };
    const auto silent = [](World& w) { w.dev->faults().mailboxSilent = true; };
    // The position is worked out when the row is arranged, so the very next transfer is the first
    // to fail: after 6 transfers the fault starts at number 7. The long run of failures covers
    // later transfers of the same action as well.
    const auto lostTransfer = [](World& w) {
        w.dev->faults().failTransferAt = w.dev->transfers() + 1;
        w.dev->faults().failTransferCount = 1000;
    };
    // Unplugging leaves the earlier find in place, so the action gets as far as the channel and
    // fails there with DeviceGone. With noDevice it is refused before that.
    const auto unplugged = [](World& w) { w.backend.unplug(*w.dev); };
    const auto locked = [](World& w) { w.dev->faults().openFails = true; };
    const std::vector<Case> cases = {
        {"done", none, i2cRead, DeviceOutcome::Done, "", std::nullopt},
        {"no device", noDevice, i2cRead, DeviceOutcome::NoDevice, "No device", std::nullopt, true},
        {"no device, HID", noDevice, hidKey, DeviceOutcome::NoDevice, "No device", std::nullopt,
         true},
        {"busy", busy, chipRegisterRead, DeviceOutcome::Busy,
         "Device busy: another action is running", std::nullopt, true},
        {"busy, status", busy, streamStatus, DeviceOutcome::Busy,
         "Device busy: another action is running", std::nullopt, true},
        {"not acknowledged, transaction", nack, i2cRead, DeviceOutcome::NotAcknowledged,
         "reading from the I2C slave at 0x20: the I2C slave did not acknowledge its address",
         std::nullopt},
        {"not acknowledged, register", nack, i2cRegisterRead, DeviceOutcome::NotAcknowledged,
         "reading register 0x05 of the I2C slave at 0x20: the I2C slave did not acknowledge its "
         "address",
         std::nullopt},
        {"timed out", silent, hidKey, DeviceOutcome::TimedOut,
         "sending the HID key 0x10: the chip did not answer in time", std::nullopt},
        {"transfer lost", lostTransfer, chipRegisterRead, DeviceOutcome::TransferFailed,
         "reading register 0x44: timeout", IoFailure::Timeout},
        // a lost transfer in the address phase is not taken for a slave that did not answer
        {"transfer lost on the bus", lostTransfer, i2cRegisterRead, DeviceOutcome::TransferFailed,
         "reading register 0x05 of the I2C slave at 0x20: timeout", IoFailure::Timeout},
        {"device gone", unplugged, hidKey, DeviceOutcome::TransferFailed,
         "sending the HID key 0x10: device gone", IoFailure::DeviceGone},
        {"device gone, status", unplugged, streamStatus, DeviceOutcome::TransferFailed,
         "reading the stream status: device gone", IoFailure::DeviceGone},
        {"open refused", locked, i2cRead, DeviceOutcome::TransferFailed,
         "reading from the I2C slave at 0x20: access denied", IoFailure::AccessDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        ASSERT_TRUE(w.found);
        c.arrange(w);
        // Counted after arrange, so that neither finding the device nor planting the fault looks
        // like something the action sent.
        const auto transfersBefore = w.backend.transfers();
        const DeviceResult result = c.act(w);
        EXPECT_EQ(result, c.outcome) << result.text();
        EXPECT_EQ(result.text(), c.text);
        // A record is expected exactly when the action got under way and did not finish: Done,
        // Busy and NoDevice rows have none, the other outcomes in the table have one.
        EXPECT_EQ(result.failure.has_value(), !c.sendsNothing && c.outcome != DeviceOutcome::Done);
        if (result.failure) {
            EXPECT_EQ(result.failure->cause, c.cause);
        }
        if (c.sendsNothing) {
            EXPECT_EQ(w.backend.transfers(), transfersBefore) << "nothing was sent";
        }
        EXPECT_FALSE(w.usb.isOpen()) << "the channel is closed again";
        if (c.outcome != DeviceOutcome::Busy) {
            EXPECT_FALSE(w.guard.busy()) << "the guard is released";
        }
    }
}

}  // namespace
}  // namespace norvane::eng
