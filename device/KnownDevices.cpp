// SPDX-License-Identifier: MIT
#include "device/KnownDevices.h"

#include <algorithm>
#include <cctype>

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

std::vector<PresentDevice> presentDevices(platform::DeviceIo& io) {
    std::vector<PresentDevice> devices;
    for (const auto& identity : allIdentities()) {
        const auto entries = io.enumerate(interfaceClassOf(identity.path));
        if (!entries) {
            continue;
        }
        for (const auto& entry : *entries) {
            if (entry.path && entry.path->size() < NorvaneUsb::kDevicePathSize &&
                entry.path->find(identity.match) != std::string::npos) {
                devices.push_back({static_cast<int>(devices.size()) + 1, identity, *entry.path,
                                   entry.serial, entry.port});
            }
        }
    }
    return devices;
}

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string candidateList(const std::vector<PresentDevice>& devices) {
    if (devices.empty()) {
        return "no device is present";
    }
    std::string text = "candidates:";
    for (const auto& d : devices) {
        text += "\n  " + std::to_string(d.index) + "  " + d.path;
    }
    return text;
}

}  // namespace

DeviceSelection selectDevice(const std::vector<PresentDevice>& devices,
                             const std::string& selector) {
    DeviceSelection result;
    if (selector.find_first_not_of(" \t\r\n") == std::string::npos) {
        result.error = SelectionError::Blank;
        result.message = "an empty selector chooses no device; " + candidateList(devices);
        return result;
    }
    const bool number = !selector.empty() && selector.size() < 6 &&
                        std::all_of(selector.begin(), selector.end(),
                                    [](unsigned char c) { return std::isdigit(c) != 0; });
    if (number) {
        const int index = std::stoi(selector);
        if (index >= 1 && static_cast<std::size_t>(index) <= devices.size()) {
            result.device = devices[static_cast<std::size_t>(index) - 1];
            return result;
        }
        result.error = SelectionError::NoMatch;
        result.message = "no device number " + selector + "; " + candidateList(devices);
        return result;
    }
    std::vector<PresentDevice> matches;
    const auto wanted = lower(selector);
    for (const auto& d : devices) {
        if (lower(d.path).find(wanted) != std::string::npos) {
            matches.push_back(d);
        }
    }
    if (matches.size() == 1) {
        result.device = matches.front();
        return result;
    }
    if (matches.empty()) {
        result.error = SelectionError::NoMatch;
        result.message = "no device path contains it; " + candidateList(devices);
    } else {
        result.error = SelectionError::Ambiguous;
        result.message = "it matches " + std::to_string(matches.size()) +
                         " devices; give more of the path or the number; " + candidateList(matches);
    }
    return result;
}

}  // namespace norvane
