// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A device present now: its number in the listing (1, 2, ...), its identity, the interface
// path it enumerates with, its USB serial number (none when it has none or it could not be
// read) and the port it is attached to (empty when the backend cannot tell).
struct PresentDevice {
    int index = 0;
    DeviceIdentity identity;
    std::string path;
    std::optional<std::string> serial;
    std::string port;
};

// Every present device of every known identity, in the order of allIdentities() and, within
// one identity, of the enumeration. Numbered from 1.
std::vector<PresentDevice> presentDevices(platform::DeviceIo& io);

enum class SelectionError : std::uint8_t {
    None,
    NoMatch,
    Ambiguous,
    Blank,  // an empty or all-blank selector, which would match every path
};

struct DeviceSelection {
    std::optional<PresentDevice> device;
    SelectionError error = SelectionError::None;
    // Names the candidates (all present devices, or the matching ones when several match)
    // when the selector chose none or several; the caller names the selector.
    std::string message;
};

// Whether `selector` names the device on `port` with the interface path `path`: the port
// itself or a hub port the device is behind (the port then goes on past a '.' on Linux,
// "1-1" names 1-1 and 1-1.4 but never 1-10; past a '#' in a Windows location path), or a
// whole part of the path, compared without case ("pid_f080", "&0002#"; a part that starts or
// ends with a letter or digit does not go on with one there, so "1-1" is no part of
// "#1-10&3#"). A blank selector names nothing.
bool selectorNamesDevice(std::string_view selector, std::string_view port, std::string_view path);

// Chooses one of `devices` by `selector`: a number is an index of the listing, anything else
// names the devices selectorNamesDevice says it does, and must name exactly one. An empty or
// all-blank selector chooses none (SelectionError::Blank).
DeviceSelection selectDevice(const std::vector<PresentDevice>& devices,
                             const std::string& selector);

}  // namespace norvane
