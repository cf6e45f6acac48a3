// SPDX-License-Identifier: MIT
#include "flash/DeviceMonitor.h"

#include <string>

#include "device/FirmwareVersion.h"
#include "device/KnownDevices.h"
#include "image/FirmwareLoader.h"

namespace norvane::flash {

// Runs device detection as a small state machine driven by a timer. Each tick takes the device
// guard, derives the state afresh from the detection switch, the shared update flags and the
// channel's found flag, then closes, waits, checks presence or tries one more identity. The search
// leaves its position in deviceCursor and bootToggle, and the report that follows in the same tick
// reads them to name what was found.
DeviceMonitor::DeviceMonitor(ChipCommands& chip, SequenceFlags& flags, hold::DeviceGuard& guard,
                             MonitorView& view)
    : chip_(chip), flags_(flags), guard_(guard), view_(view) {}

DeviceMonitor::State DeviceMonitor::state() const {
    // The order of the tests sets the priority: detection off hides everything else, and a
    // finished update wins even while updateRunning is still set.
    if (!detectionOn) {
        return State::Off;
    }
    if (flags_.updateFinished) {
        return State::Finished;
    }
    if (flags_.updateRunning) {
        return State::Paused;
    }
    return chip_.usb().isFound() ? State::Watching : State::Searching;
}

void DeviceMonitor::tick() {
    // Another action holds the channel open while it processes messages: closing, searching
    // or reading the version now would cut into its transfers.
    hold::DeviceGuard::Hold hold(guard_);
    if (!hold.owns()) {
        return;
    }
    NorvaneUsb& usb = chip_.usb();
    switch (state()) {
        case State::Off:
        case State::Finished:
            if (usb.isFound()) {
                usb.closeDevice();
            }
            return;
        case State::Paused:
            return;
        case State::Watching:
            view_.setTickInterval(kMonitorWatchIntervalMs);
            usb.checkPresence();
            break;
        case State::Searching:
            search();
            break;
    }
    // Only Watching and Searching get here, so a device lost or found in this tick is shown at
    // once.
    report();
}

void DeviceMonitor::search() {
    NorvaneUsb& usb = chip_.usb();
    view_.showText(MonitorPlace::updateFileStatus, kNoUpdatedFile);
    view_.showText(MonitorPlace::statusLine, "");
    if (usb.getAccessPath() == AccessPath::AudioDriver) {
        view_.setTickInterval(kMonitorSearchIntervalMs);
        usb.setAccessPath(AccessPath::IspDriver);
        // bootIdentities: [0] "vid_2fc6&pid_6000", [1] "vid_0ea0&pid_6000".
        usb.setMatchString(bootToggle ? bootIdentities[1] : bootIdentities[0]);
        // Flipped after the identity is chosen: false picks bootIdentities[0] and leaves true,
        // which report() shows as 2FC6.
        bootToggle = !bootToggle;
    } else {
        usb.setAccessPath(AccessPath::AudioDriver);
        // Advances before use and wraps: with three rows, cursor 2 gives (2 + 1) % 3 = 0.
        deviceCursor = static_cast<std::uint8_t>((deviceCursor + 1) % knownDevices.size());
        usb.setMatchString(knownDevices[deviceCursor].match);
    }
    usb.findDevice();
}

void DeviceMonitor::report() {
    NorvaneUsb& usb = chip_.usb();
    if (!usb.isFound()) {
        view_.setPresenceColour(PresenceColour::ButtonFace);
        view_.showText(MonitorPlace::deviceFound, kNoDeviceText);
        view_.disableStart();
        return;
    }
    if (usb.getAccessPath() == AccessPath::AudioDriver) {
        view_.showText(
            MonitorPlace::deviceFound,
            std::string(kFindDeviceText) + std::string(knownDevices[deviceCursor].displayName));
        readFirmwareVersion();
    } else {
        view_.showText(MonitorPlace::deviceFound,
                       bootToggle ? kBootDevice2fc6Text : kBootDevice0ea0Text);
    }
}

void DeviceMonitor::readFirmwareVersion() {
    // The namespace is spelled out because this method's own name hides the free function.
    if (const auto version = norvane::readFirmwareVersion(chip_)) {
        view_.showText(MonitorPlace::firmwareVersion, std::string(kFirmwareText) + version->text());
    }
}

void DeviceMonitor::switchDetection(bool on) {
    // The cursor and toggle are kept, so a later search carries on from the last identity tried.
    detectionOn = on;
    if (!on) {
        view_.setPresenceColour(PresenceColour::Gray);
        chip_.usb().clearFound();
    }
}

}  // namespace norvane::flash
