// SPDX-License-Identifier: MIT
#include "platform/libusb/UsbInterfacePaths.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <tuple>

#include "platform/WireProtocol.h"

namespace norvane::platform::usb {
namespace {

// Writes device descriptions as Windows-style interface paths and finds the device a path names.
// Nothing is parsed: findInterface builds each device's paths again and compares, so a path from
// interfaceEntries matches for as long as the ids, bus, ports, address and audio interface it was
// built from stay the same. Root hubs are left out in both directions.
std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Ids 0x1234 and 0x00AB give "vid_1234&pid_00ab", 17 characters.
std::string identityText(const UsbDeviceInfo& d) {
    char text[32];
    std::snprintf(text, sizeof text, "vid_%04x&pid_%04x", static_cast<unsigned>(d.vid),
                  static_cast<unsigned>(d.pid));
    return text;
}

bool isRootHub(const UsbDeviceInfo& d) {
    return d.ports.empty();
}

}  // namespace

// Bus 1 with ports 1 and 4 gives "1-1.4"; a root hub on that bus gives "1-0".
std::string locationText(const UsbDeviceInfo& device) {
    std::string text = std::to_string(device.bus) + "-";
    if (device.ports.empty()) {
        return text + "0";
    }
    for (std::size_t i = 0; i < device.ports.size(); ++i) {
        if (i > 0) {
            text += '.';
        }
        text += std::to_string(device.ports[i]);
    }
    return text;
}

std::string attachmentText(const UsbDeviceInfo& device) {
    return locationText(device) + "&" + std::to_string(device.address);
}

std::string usbDeviceInterfacePath(const UsbDeviceInfo& device) {
    return "\\\\?\\usb#" + identityText(device) + "#" + attachmentText(device) + "#" +
           lower(protocol::kUsbDeviceInterfaceGuid.toString());
}

std::optional<std::string> audioInterfacePath(const UsbDeviceInfo& device) {
    // Tests for presence, not for zero, because 0 is a valid interface number. Interface 2 adds
    // "&mi_02" to the ids.
    if (!device.audioInterface) {
        return std::nullopt;
    }
    char mi[16];
    std::snprintf(mi, sizeof mi, "&mi_%02x", static_cast<unsigned>(*device.audioInterface));
    return "\\\\?\\usb#" + identityText(device) + mi + "#" + attachmentText(device) + "#" +
           lower(protocol::kAudioInterfaceGuid.toString()) + "\\global";
}

// Port lists compare element by element, so {1} comes before {1, 4} and that before {2}: a hub
// precedes the devices behind it.
bool enumeratesBefore(const UsbDeviceInfo& a, const UsbDeviceInfo& b) {
    return std::tie(a.bus, a.ports, a.address) < std::tie(b.bus, b.ports, b.address);
}

std::vector<InterfaceEntry> interfaceEntries(std::vector<UsbDeviceInfo> devices,
                                             const Guid& interfaceClass) {
    std::sort(devices.begin(), devices.end(), enumeratesBefore);
    std::vector<InterfaceEntry> entries;
    for (auto& d : devices) {
        if (isRootHub(d)) {
            continue;
        }
        // Stays empty for a class other than these two, and for a device without an audio
        // interface under the audio class; neither gives an entry.
        std::optional<std::string> path;
        if (interfaceClass == protocol::kUsbDeviceInterfaceGuid) {
            path = usbDeviceInterfacePath(d);
        } else if (interfaceClass == protocol::kAudioInterfaceGuid) {
            path = audioInterfacePath(d);
        }
        if (path) {
            // Only the serial is moved out of `d`; the location is built from its bus and ports,
            // which are untouched.
            entries.emplace_back(std::move(path), std::move(d.serial), locationText(d));
        }
    }
    return entries;
}

std::vector<std::string> interfacePaths(std::vector<UsbDeviceInfo> devices,
                                        const Guid& interfaceClass) {
    std::vector<std::string> paths;
    for (auto& entry : interfaceEntries(std::move(devices), interfaceClass)) {
        // interfaceEntries adds an entry only when it has a path, so there is a value to take.
        paths.push_back(std::move(*entry.path));
    }
    return paths;
}

// The index returned refers to `devices` in the order given, which the caller must keep to pick
// the matching device. Which of a device's two paths matched decides the driver kind, and with it
// how records on that handle are decoded.
std::optional<InterfaceMatch> findInterface(std::span<const UsbDeviceInfo> devices,
                                            std::string_view path) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& d = devices[i];
        if (isRootHub(d)) {
            continue;
        }
        if (equalIgnoringCase(path, usbDeviceInterfacePath(d))) {
            return InterfaceMatch{i, DriverKind::Isp};
        }
        const auto audio = audioInterfacePath(d);
        if (audio && equalIgnoringCase(path, *audio)) {
            return InterfaceMatch{i, DriverKind::Audio};
        }
    }
    return std::nullopt;
}

}  // namespace norvane::platform::usb
