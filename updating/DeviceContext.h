// SPDX-License-Identifier: MIT
#pragma once

#include "device/ChipCommands.h"
#include "device/I2cMaster.h"
#include "device/NorvaneUsb.h"
#include "flash/FlashState.h"
#include "hold/DeviceClaim.h"
#include "hold/DeviceGuard.h"
#include "platform/Clock.h"
#include "platform/DeviceIo.h"

namespace norvane::updating {

// Everything that belongs to one device: its channel, the chip command set and I2C master
// over it, the flash state and flags of the sequences, the guard every action on it takes,
// and the claim that keeps other programs off the device while the guard is held.
// The window holds one; the command line one per device it works on. Contexts of different
// devices share nothing but the backend and the clock, so they may run on different threads.
struct DeviceContext {
    DeviceContext(platform::DeviceIo& io, platform::Clock& clock)
        : io(io), usb(io), chip(usb, clock), i2c(chip) {
        guard.setProcessClaim([this] { return claimDevice(); }, [this] { claim.give(); });
    }
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    // Takes the device the channel points at for this program until claim.give(); false
    // when another program holds it (claim.refusal() says which).
    [[nodiscard]] bool claimDevice() {
        return claim.take(io.lockKey(std::string(usb.devicePath())));
    }

    platform::DeviceIo& io;
    NorvaneUsb usb;
    ChipCommands chip;
    I2cMaster i2c;
    flash::FlashState flashState;
    flash::SequenceFlags flags;
    hold::DeviceClaim claim;
    hold::DeviceGuard guard;
};

}  // namespace norvane::updating
