// SPDX-License-Identifier: MIT
#include "device/FirmwareVersion.h"

#include "device/ChannelLease.h"
#include "device/Protocol.h"

namespace norvane {

std::string FirmwareVersion::text() const {
    return std::to_string(major) + "." + std::to_string(minor);
}

std::optional<FirmwareVersion> readFirmwareVersion(ChipCommands& chip) {
    FirmwareVersion version;
    const ChannelLease channel(chip.usb());
    bool ok = channel.opened();
    ok = chip.selectBank(0) && ok;
    ok = chip.readRegister(protocol::reg::kFirmwareMajor, version.major) && ok;
    ok = chip.readRegister(protocol::reg::kFirmwareMinor, version.minor) && ok;
    if (!ok) {
        return std::nullopt;
    }
    return version;
}

}  // namespace norvane
