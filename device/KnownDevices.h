#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "device/NorvaneUsb.h"

namespace norvane {

// A product in audio mode: the text its interface paths contain, and its name on screen.
struct KnownDevice {
    std::string_view match;
    std::string_view displayName;
};

inline constexpr std::array<KnownDevice, 3> knownDevices = {{
    {"vid_2fc6&pid_f080", "Yvo USB Audio SE"},
    {"vid_2fc6&pid_f081", "Yvo USB Audio SE"},
    {"vid_2fc6&pid_f082", "Yvo USB Audio SE"},
}};

// The chip's two identities in firmware-update (boot) mode, found through the ISP driver.
inline constexpr std::array<std::string_view, 2> bootIdentities = {"vid_2fc6&pid_6000",
                                                                   "vid_0ea0&pid_6000"};

// One driver path and identity under which a device can be found.
struct DeviceIdentity {
    AccessPath path;
    std::string_view match;
    std::string_view description;  // product name, or the boot-mode wording
};

// Every identity in the order a one-shot search tries them: audio products, then boot mode.
std::array<DeviceIdentity, 5> allIdentities();

// Points the channel at the first identity with a present device and finds it (for the
// command line, which has no monitor ticking). Returns that identity, or nothing.
std::optional<DeviceIdentity> findFirstDevice(NorvaneUsb& usb);

}  // namespace norvane
