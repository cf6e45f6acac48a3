#include "sim/DeviceConfig.h"

namespace norvane::sim {

DeviceConfig demoDeviceConfig(const std::string& flashProfile, DeviceMode mode) {
    DeviceConfig config;
    config.vid = 0x2fc6;
    config.pid = mode == DeviceMode::Boot ? kBootModePid : 0xf080;
    config.mode = mode;
    config.flashProfile = flashProfile;
    config.firmwareMajor = 1;
    config.firmwareMinor = 12;
    // one high-speed microframe per control transfer, so the update takes realistic time
    config.faults.busTime = std::chrono::microseconds(125);
    return config;
}

}  // namespace norvane::sim
