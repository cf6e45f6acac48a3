// SPDX-License-Identifier: MIT
#pragma once

// What every engineering operation works with, and how it ends: each operation is one device
// action (hold::runDeviceAction: guard held, channel open, both released on every path out)
// and returns its hold::DeviceResult, the cause of a failure included.

#include "device/ChipCommands.h"
#include "hold/DeviceGuard.h"
#include "hold/DeviceResult.h"

namespace norvane::eng {

using hold::DeviceOutcome;
using hold::DeviceResult;

inline constexpr const char* kDeviceBusyText = hold::kActionBusyText;
inline constexpr const char* kNoDeviceText = hold::kActionNoDeviceText;

// What every engineering operation works with: the chip command set (and through it the
// channel and the clock) and the one device guard, borrowed from the device's owner
// (updating::DeviceContext).
struct DeviceAccess {
    ChipCommands& chip;
    hold::DeviceGuard& guard;

    NorvaneUsb& usb() const { return chip.usb(); }
    platform::Clock& clock() const { return chip.clock(); }
};

}  // namespace norvane::eng
