// SPDX-License-Identifier: MIT
#include "device/FirmwareVersion.h"

#include "device/ChannelLease.h"
#include "device/Protocol.h"

namespace norvane {

// Converts a firmware version between dotted text and its two bytes, and reads it from the
// device's registers. Parsing accepts leading zeros that text does not print, so "01.05" comes
// back as "1.5".
std::string FirmwareVersion::text() const {
    return std::to_string(major) + "." + std::to_string(minor);
}

std::optional<FirmwareVersion> parseFirmwareVersion(std::string_view text) {
    const auto number = [](std::string_view digits) -> std::optional<std::uint8_t> {
        // Three digits keep the value at 999 or less, so the range check below sees the true
        // number.
        if (digits.empty() || digits.size() > 3) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 255) {
            return std::nullopt;
        }
        return static_cast<std::uint8_t>(value);
    };
    const auto dot = text.find('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    const auto major = number(text.substr(0, dot));
    // A second dot lands in this part and fails as a non-digit: "1.2.3" leaves "2.3".
    const auto minor = number(text.substr(dot + 1));
    if (!major || !minor) {
        return std::nullopt;
    }
    return FirmwareVersion{*major, *minor};
}

std::optional<FirmwareVersion> readFirmwareVersion(ChipCommands& chip) {
    FirmwareVersion version;
    const ChannelLease channel(chip.usb());
    bool ok = channel.opened();
    // The bank is selected before the reads because register numbers count within the current
    // bank.
    ok = chip.selectBank(0) && ok;
    ok = chip.readRegister(protocol::reg::kFirmwareMajor, version.major) && ok;
    ok = chip.readRegister(protocol::reg::kFirmwareMinor, version.minor) && ok;
    if (!ok) {
        return std::nullopt;
    }
    return version;
}

}  // namespace norvane
