// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/DeviceIo.h"

namespace norvane::hold {

// What a flash operation was doing when it failed, where, and why: "reading 0x001000: device
// gone", "comparing 0x000040: the flash differs from the image".
struct OperationFailure {
    std::string step;                          // the update's step ("verify"), empty elsewhere
    std::string action;                        // "reading", "programming", "erasing the flash"
    std::optional<std::uint32_t> address;      // the flash address it met the failure at
    std::optional<platform::IoFailure> cause;  // the transfer failure behind it, if any
    std::string detail;                        // what happened when no transfer failed

    // A failure that says no more than `detail`.
    static OperationFailure plain(std::string detail) {
        OperationFailure failure;
        failure.action = "failed";
        failure.detail = std::move(detail);
        return failure;
    }

    // "[step: ]action[ 0xADDRESS]: cause or detail"; without an action or address only the
    // cause or detail.
    std::string text() const;
};

}  // namespace norvane::hold
