// SPDX-License-Identifier: MIT
#pragma once

// The firmware version an audio-mode device reports in bank 0, registers 0xAE (major) and
// 0xAF (minor). The read takes a lease on the channel of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device/ChipCommands.h"

namespace norvane {

struct FirmwareVersion {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;

    // "1.12": both numbers in decimal, without leading zeros.
    std::string text() const;
};

// "1.13" as typed: two decimal numbers of 0 to 255 joined by a dot ("1.05" is 1.5). None
// for anything else.
std::optional<FirmwareVersion> parseFirmwareVersion(std::string_view text);

// On a lease of the channel: selects bank 0 and reads both registers.
// Nothing when any of it failed (the registers' values are then unknown).
std::optional<FirmwareVersion> readFirmwareVersion(ChipCommands& chip);

}  // namespace norvane
