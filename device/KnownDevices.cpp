// SPDX-License-Identifier: MIT
#include "device/KnownDevices.h"

#include <algorithm>
#include <cctype>

#include "platform/Echo.h"

namespace norvane {

// Finds the devices the program knows and lets a caller pick one. The identity table fixes the
// search order, audio products before boot mode, and both searches walk it. findFirstDevice drives
// the channel and stops at the first identity that matches, while presentDevices only enumerates
// interfaces and numbers what it finds. selectDevice then reads a short run of digits as a
// position in such a list and puts any other selector to selectorNamesDevice for each entry.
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
        // findDevice sets the found flag but does not reset it, so without this a match from an
        // earlier search would make the first identity look present.
        usb.clearFound();
        usb.findDevice();
        // The flag is tested, not findDevice's return value: a device whose path matches counts
        // even when its probe fails.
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
            // The same length limit as in NorvaneUsb::search, so the listing offers no path the
            // channel would skip.
            if (entry.path && entry.path->size() < NorvaneUsb::kDevicePathSize &&
                entry.path->find(identity.match) != std::string::npos) {
                // The size is read before the entry is added, so the first device gets 0 + 1 = 1
                // and numbering runs on across identities.
                devices.push_back({static_cast<int>(devices.size()) + 1, identity, *entry.path,
                                   entry.serial, entry.port});
            }
        }
    }
    return devices;
}

namespace {

std::string lower(std::string_view view) {
    std::string text(view);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isAlphanumeric(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// `part` occurs in `text` (both lower case) where it does not go on a word of letters and
// digits on either side.
bool holdsWholePart(std::string_view text, std::string_view part) {
    // Moving on by one character also tries overlapping occurrences. For "f08" in "pid_f080" the
    // match is at 4, after '_', but ends at 7 before '0', so it is refused. `part` must not be
    // empty, as front() and back() are read.
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
        const bool startsClean =
            !isAlphanumeric(part.front()) || at == 0 || !isAlphanumeric(text[at - 1]);
        const auto end = at + part.size();
        const bool endsClean =
            !isAlphanumeric(part.back()) || end == text.size() || !isAlphanumeric(text[end]);
        if (startsClean && endsClean) {
            return true;
        }
    }
    return false;
}

std::string candidateList(const std::vector<PresentDevice>& devices) {
    if (devices.empty()) {
        return "no device is present";
    }
    std::string text = "candidates:";
    for (const auto& d : devices) {
        text += "\n  " + std::to_string(d.index) + "  " +
                platform::echo(d.path, platform::kEchoFieldCharacters);
    }
    return text;
}

}  // namespace

bool selectorNamesDevice(std::string_view selector, std::string_view port, std::string_view path) {
    if (blank(selector)) {
        return false;
    }
    // Case counts here, unlike in the path. The size test comes first so that the character after
    // the selector is read only if there is one: "1-1" against "1-1.4" finds '.' at position 3 and
    // matches.
    if (port.starts_with(selector) &&
        (port.size() == selector.size() || port[selector.size()] == '.' ||
         port[selector.size()] == '#')) {
        return true;
    }
    return holdsWholePart(lower(path), lower(selector));
}

DeviceSelection selectDevice(const std::vector<PresentDevice>& devices,
                             const std::string& selector) {
    DeviceSelection result;
    if (selector.find_first_not_of(" \t\r\n") == std::string::npos) {
        result.error = SelectionError::Blank;
        result.message = "an empty selector chooses no device; " + candidateList(devices);
        return result;
    }
    // At most five digits keeps std::stoi within int. Such a selector is not tried as text: "6000"
    // means entry 6000, even if a path contains "pid_6000".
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
    for (const auto& d : devices) {
        if (selectorNamesDevice(selector, d.port, d.path)) {
            matches.push_back(d);
        }
    }
    if (matches.size() == 1) {
        result.device = matches.front();
        return result;
    }
    if (matches.empty()) {
        result.error = SelectionError::NoMatch;
        result.message = "it names no device's port or part of its path; " + candidateList(devices);
    } else {
        // The copies keep their index from the full listing, so a number shown here can be used as
        // the next selector.
        result.error = SelectionError::Ambiguous;
        result.message = "it matches " + std::to_string(matches.size()) +
                         " devices; give more of the path or the number; " + candidateList(matches);
    }
    return result;
}

}  // namespace norvane
