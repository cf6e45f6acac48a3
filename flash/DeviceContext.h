#pragma once

#include "device/ChipCommands.h"
#include "device/I2cMaster.h"
#include "device/NorvaneUsb.h"
#include "flash/FlashState.h"
#include "platform/Clock.h"
#include "platform/DeviceIo.h"

namespace norvane::flash {

// Everything that belongs to one device: its channel, the chip command set and I2C master
// over it, the flash state and flags of the sequences, and the guard every action on it takes.
// The window holds one; the command line one per device it works on. Contexts of different
// devices share nothing but the backend and the clock, so they may run on different threads.
struct DeviceContext {
    DeviceContext(platform::DeviceIo& io, platform::Clock& clock)
        : usb(io), chip(usb, clock), i2c(chip) {}
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    NorvaneUsb usb;
    ChipCommands chip;
    I2cMaster i2c;
    FlashState flashState;
    SequenceFlags flags;
    DeviceGuard guard;
};

}  // namespace norvane::flash
