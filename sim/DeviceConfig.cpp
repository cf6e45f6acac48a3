// SPDX-License-Identifier: MIT
#include "sim/DeviceConfig.h"

namespace norvane::sim {

// Differs from a plain DeviceConfig in more than its arguments: firmware 1.12 instead of 1.0, and
// a restart after an update, 20 ms on the bus and then 800 ms away.
DeviceConfig demoDeviceConfig(const std::string& flashProfile, DeviceMode mode) {
    DeviceConfig config;
    config.vid = kDefaultVid;
    config.pid = mode == DeviceMode::Boot ? kBootModePid : kDefaultAudioPid;
    config.mode = mode;
    config.flashProfile = flashProfile;
    config.firmwareMajor = kDefaultFirmwareMajor;
    config.firmwareMinor = kDefaultFirmwareMinor;
    config.faults.busTime = std::chrono::microseconds(kDefaultBusMicroseconds);
    config.restartAfterUpdate = RestartAfterUpdate{};
    return config;
}

}  // namespace norvane::sim
