// SPDX-License-Identifier: MIT
#pragma once

// What every engineering operation works with, and how it ends: each operation is one device
// action (flash::runDeviceAction: guard held, channel open, both released on every path out)
// and returns its flash::DeviceResult, the cause of a failure included.

#include "device/ChipCommands.h"
#include "flash/DeviceResult.h"
#include "flash/FlashState.h"

namespace norvane::eng {

using flash::DeviceOutcome;
using flash::DeviceResult;

inline constexpr const char* kDeviceBusyText = flash::kActionBusyText;
inline constexpr const char* kNoDeviceText = flash::kActionNoDeviceText;

// What every engineering operation works with: the chip command set (and through it the
// channel and the clock) and the one device guard, borrowed from the device's owner
// (flash::DeviceContext).
struct DeviceAccess {
    ChipCommands& chip;
    flash::DeviceGuard& guard;

    NorvaneUsb& usb() const { return chip.usb(); }
    platform::Clock& clock() const { return chip.clock(); }
};

}  // namespace norvane::eng
