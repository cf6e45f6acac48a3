// SPDX-License-Identifier: MIT
#pragma once

// The simulated devices a program puts on its simulated bus, described once for the window
// and the command line.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/DeviceConfig.h"
#include "sim/PlugPlan.h"
#include "sim/SimBackend.h"

namespace norvane::sim {

struct SimulationSettings {
    std::string flashProfile = std::string(kDefaultFlashProfile);
    DeviceMode mode = kDefaultMode;
    std::uint16_t pid = kDefaultAudioPid;  // audio-mode product; boot mode uses 0x6000
    std::uint16_t vid = kDefaultVid;
    std::uint8_t firmwareMajor = kDefaultFirmwareMajor;
    std::uint8_t firmwareMinor = kDefaultFirmwareMinor;
    // modelled time of one control transfer
    std::chrono::microseconds busTime{kDefaultBusMicroseconds};
    std::optional<std::array<std::uint8_t, 3>> streamStatus;  // registers 0xA4..0xA6
    std::vector<std::uint8_t> i2cSlaves;  // register-file slaves; empty: the default one
    // "fail-transfer=N", "flash-busy", ... for every device, or "K:fault" for device K only.
    std::vector<std::string> faults;
    bool eeprom = false;              // the parameter EEPROM is fitted
    int devices = kDefaultDevices;    // independent devices on the bus, each with its own flash
    std::vector<PlugEvent> plugPlan;  // devices arriving and leaving; empty: all plugged at once
};

// The configuration of device `number` (1, 2, ...): distinct serial numbers.
DeviceConfig deviceConfigFor(const SimulationSettings& settings, int number = 1);

// Plugs settings.devices devices into `backend`, applies their faults and starts the plug
// plan. Throws
// std::invalid_argument for an unknown profile, fault or device number.
std::vector<SimDevice*> plugSimulatedDevices(SimBackend& backend,
                                             const SimulationSettings& settings);

// Sets one fault ("fail-transfer=500", "flash-busy", ...) on `device`.
void applyFault(SimDevice& device, std::string_view fault);

// Throws std::invalid_argument for a fault text that is not one of the faults with the
// argument it takes, or that names a device beyond `devices`.
void checkFaults(const std::vector<std::string>& faults, int devices);

// The fault names, for help texts.
inline constexpr std::string_view kFaultNames =
    "fail-transfer=N, unplug-after=N, flash-busy, mailbox-silent, spi-never-ready, i2c-nack";

}  // namespace norvane::sim
