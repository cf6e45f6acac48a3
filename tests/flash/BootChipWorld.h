// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "device/ChipCommands.h"
#include "device/NorvaneUsb.h"
#include "flash/FlashState.h"
#include "hold/DeviceGuard.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"
#include "tests/flash/RecordingView.h"

namespace norvane::test {

// One simulated chip in boot mode, found through the ISP driver, and what the flash
// sequences work with beside it: the fixture the flash tests build on.
struct BootChipWorld {
    platform::VirtualClock clock;
    sim::SimBackend backend{clock};
    sim::SimDevice& device;
    NorvaneUsb usb{backend};
    ChipCommands chip{usb, clock};
    RecordingView view;
    flash::FlashState state;
    flash::SequenceFlags flags;
    hold::DeviceGuard guard;

    explicit BootChipWorld(const sim::DeviceConfig& config) : device(backend.plug(config)) {
        usb.setAccessPath(AccessPath::IspDriver);
        usb.setMatchString("vid_2fc6&pid_f080");
        EXPECT_TRUE(usb.findDevice());
    }
    explicit BootChipWorld(const std::string& profile) : BootChipWorld(bootConfig(profile)) {}

    static sim::DeviceConfig bootConfig(const std::string& profile) {
        sim::DeviceConfig c;
        c.mode = sim::DeviceMode::Boot;
        c.flashProfile = profile;
        return c;
    }

    sim::SpiFlash& flash() { return device.chip().flash(); }
    // Every protection bit of the flash's status set.
    bool flashProtected() {
        const auto bits = flash().profile().protectBits;
        return (flash().status() & bits) == bits;
    }
};

}  // namespace norvane::test
