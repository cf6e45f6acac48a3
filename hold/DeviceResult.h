// SPDX-License-Identifier: MIT
#pragma once

// How one device action ended, with the cause behind a failure: the result of the engineering
// operations and the parameter exchanges, and the one preamble they all run through (no
// device: nothing sent; the guard held elsewhere: nothing sent; else the work, with the
// transfer failure the channel recorded on the way kept as its cause).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "device/NorvaneUsb.h"
#include "hold/DeviceGuard.h"
#include "hold/OperationFailure.h"

namespace norvane::hold {

enum class DeviceOutcome : std::uint8_t {
    Done,             // every transfer went through (and the chip or slave answered)
    NoDevice,         // no device is known: nothing was sent
    Busy,             // another action (or another program) holds the device: nothing was sent
    NotAcknowledged,  // the transfers went through, but the I2C slave did not acknowledge
    TimedOut,         // the transfers went through, but the chip never answered within its polls
    TransferFailed,   // a transfer failed: the failure's cause says why
    Failed,           // the device did not do what was asked: the failure's detail says what
};

// What the pages and the command line say for the two outcomes that send nothing.
inline constexpr const char* kActionBusyText = "Device busy: another action is running";
inline constexpr const char* kActionNoDeviceText = "No device";

struct [[nodiscard]] DeviceResult {
    DeviceOutcome outcome = DeviceOutcome::Done;
    // Set for every outcome after which something was sent and that is not Done: what the
    // action was doing and why it failed (the channel's cause, or the chip's behaviour).
    std::optional<OperationFailure> failure;

    static DeviceResult done() { return {}; }
    static DeviceResult nothingSent(DeviceOutcome why) { return {why, std::nullopt}; }
    // A failure an operation recorded: a transfer failure when it has a cause, else Failed.
    static DeviceResult failed(OperationFailure failure);

    bool ok() const { return outcome == DeviceOutcome::Done; }
    bool operator==(DeviceOutcome other) const { return outcome == other; }

    // Why it failed, without the action: "device gone", "the I2C slave did not acknowledge
    // its address", "No device". Empty for Done.
    std::string cause() const;
    // The whole line: "reading register 0x05 of the I2C slave at 0x20: device gone", or the
    // text of an outcome that sent nothing. Empty for Done.
    std::string text() const;
};

// The name of an outcome, for logs and test messages.
std::string_view outcomeName(DeviceOutcome outcome);

// Whether the action keeps the channel open for its whole length, or its commands open and
// close it themselves (the mailbox command does).
enum class ChannelUse : std::uint8_t { HeldOpen, ByCommands };

// Runs `work` as one device action: NoDevice when no device is known and Busy when the guard
// is held (both send nothing); else with the guard held (and the channel open, for HeldOpen).
// `work` returns Done, or what it met when it failed (NotAcknowledged, TimedOut, Failed,
// TransferFailed); when a transfer of the action failed, that failure is the cause whatever
// `work` says, since a lost transfer can look like a slave or a chip that did not answer.
// `action` names what was being done ("reading register 0x05").
DeviceResult runDeviceAction(NorvaneUsb& usb, DeviceGuard& guard, std::string_view action,
                             const std::function<DeviceOutcome()>& work,
                             ChannelUse channel = ChannelUse::HeldOpen);

// The result of work done on a channel the caller holds: Done when `ok`, else the failure
// with the transfer failure the channel met since `failuresBefore` as its cause, or
// `without` (with its own detail) when none did.
DeviceResult resultSince(const NorvaneUsb& usb, std::uint64_t failuresBefore, bool ok,
                         std::string_view action, DeviceOutcome without);

}  // namespace norvane::hold
