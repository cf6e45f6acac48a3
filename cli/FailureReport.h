// SPDX-License-Identifier: MIT
#pragma once

// How a command that failed on the device says what it was doing, where and why: one line
// "verify: reading 0x001000: device gone" on the error output, and a "failure" object in the
// JSON result.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "device/NorvaneUsb.h"
#include "hold/DeviceResult.h"
#include "hold/OperationFailure.h"

namespace norvane::cli {

// {"text", "step", "action", "address", "cause"}: address and cause are null when unknown.
nlohmann::json failureJson(std::string_view command, const hold::OperationFailure& failure);

// Writes the failure line and the JSON object.
void reportFailure(Reporter& out, std::string_view command, const hold::OperationFailure& failure);

// What the command line says of a device action's result, and its exit code: nothing and
// kExitOk when it was done; "No device" and kExitNoDevice without one; the cause and
// kExitFailed for every other failure ("i2c get: reading register 0x05 of the I2C slave at
// 0x20: device gone").
struct ResultExit {
    std::string message;  // empty when done
    int code = kExitOk;
};
ResultExit resultExit(std::string_view command, const hold::DeviceResult& result);

// Says the result of a device action that failed (the message on the error output, as
// "error" in the JSON result, and the failure's what/where/why as "failure") and returns
// its exit code; says nothing when it was done.
int reportResult(Reporter& out, std::string_view command, const hold::DeviceResult& result);

// A failure of a plain step (entering ISP mode), with the cause the channel met, if any since
// `failuresBefore`.
hold::OperationFailure channelFailure(const NorvaneUsb& usb, std::uint64_t failuresBefore,
                                      std::string action, std::string detail);

}  // namespace norvane::cli
