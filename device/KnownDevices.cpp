#include "device/KnownDevices.h"

namespace norvane {

std::array<DeviceIdentity, 5> allIdentities() {
    return {{
        {AccessPath::AudioDriver, knownDevices[0].match, knownDevices[0].displayName},
        {AccessPath::AudioDriver, knownDevices[1].match, knownDevices[1].displayName},
        {AccessPath::AudioDriver, knownDevices[2].match, knownDevices[2].displayName},
        {AccessPath::IspDriver, bootIdentities[0], "Firmware update device 2FC6"},
        {AccessPath::IspDriver, bootIdentities[1], "Firmware update device 0EA0"},
    }};
}

std::optional<DeviceIdentity> findFirstDevice(NorvaneUsb& usb) {
    for (const auto& identity : allIdentities()) {
        usb.setAccessPath(identity.path);
        usb.setMatchString(identity.match);
        usb.clearFound();
        usb.findDevice();
        if (usb.isFound()) {
            return identity;
        }
    }
    return std::nullopt;
}

}  // namespace norvane
