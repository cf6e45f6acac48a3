#include "ui/DeviceMonitor.h"

#include <QTimer>

#include "device/KnownDevices.h"
#include "ui/Conversion.h"
#include "ui/UpdatePanel.h"

namespace norvane::ui {

namespace {

constexpr std::string_view kNoDevice = "No device is available";
constexpr std::string_view kFindDevice = "Find Device ";
constexpr std::string_view kBootDevice2fc6 = "Firmware update device 2FC6 is exist";
constexpr std::string_view kBootDevice0ea0 = "Firmware update device 0EA0 is exist";
constexpr std::string_view kFirmwarePrefix = "Current Firmware:V";
constexpr std::uint8_t kVersionBank = 0;
constexpr std::uint8_t kVersionMajorRegister = 0xAE;
constexpr std::uint8_t kVersionMinorRegister = 0xAF;

}  // namespace

DeviceMonitor::DeviceMonitor(ProgramObjects& program, UpdatePanel& panel, QTimer& timer)
    : program_(program), panel_(panel), timer_(timer) {}

DeviceMonitor::State DeviceMonitor::state() const {
    if (!detectionOn) {
        return State::Off;
    }
    if (program_.flags.updateFinished) {
        return State::Finished;
    }
    if (program_.flags.updateRunning) {
        return State::Paused;
    }
    return program_.usb.isFound() ? State::Watching : State::Searching;
}

void DeviceMonitor::tick() {
    // Another action holds the channel open while it processes messages: closing, searching
    // or reading the version now would cut into its transfers.
    flash::DeviceGuard::Hold hold(program_.guard);
    if (!hold.owns()) {
        return;
    }
    NorvaneUsb& usb = program_.usb;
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
            timer_.setInterval(kWatchIntervalMs);
            usb.checkPresence();
            break;
        case State::Searching:
            search();
            break;
    }
    report();
}

void DeviceMonitor::search() {
    NorvaneUsb& usb = program_.usb;
    setCaption(panel_.lblUpdaeFileStatus, qs(kNoUpdatedFile));
    setCaption(panel_.lblISPProcStatus, QString());
    if (usb.getAccessPath() == AccessPath::AudioDriver) {
        timer_.setInterval(kSearchIntervalMs);
        usb.setAccessPath(AccessPath::IspDriver);
        // bootIdentities: [0] "vid_2fc6&pid_6000", [1] "vid_0ea0&pid_6000".
        usb.setMatchString(bootToggle ? bootIdentities[1] : bootIdentities[0]);
        bootToggle = !bootToggle;
    } else {
        usb.setAccessPath(AccessPath::AudioDriver);
        deviceCursor = static_cast<std::uint8_t>((deviceCursor + 1) % knownDevices.size());
        usb.setMatchString(knownDevices[deviceCursor].match);
    }
    usb.findDevice();
}

void DeviceMonitor::report() {
    NorvaneUsb& usb = program_.usb;
    if (!usb.isFound()) {
        setColour(panel_.pnlUSBExist, buttonFace());
        setCaption(panel_.lblDetectDevice, qs(kNoDevice));
        panel_.btnSimpleAuto->setEnabled(false);
        return;
    }
    if (usb.getAccessPath() == AccessPath::AudioDriver) {
        setCaption(panel_.lblDetectDevice,
                   qs(kFindDevice) + qs(knownDevices[deviceCursor].displayName));
        readFirmwareVersion();
    } else {
        setCaption(panel_.lblDetectDevice, qs(bootToggle ? kBootDevice2fc6 : kBootDevice0ea0));
    }
}

void DeviceMonitor::readFirmwareVersion() {
    NorvaneUsb& usb = program_.usb;
    ChipCommands& chip = program_.chip;
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    bool ok = usb.openDevice();
    ok = chip.selectBank(kVersionBank) && ok;
    ok = chip.readRegister(kVersionMajorRegister, major) && ok;
    ok = chip.readRegister(kVersionMinorRegister, minor) && ok;
    usb.closeDevice();
    // When the registers could not be read the label keeps the last version it showed.
    if (ok) {
        setCaption(panel_.lblFWVer, qs(kFirmwarePrefix) + QString::number(major) +
                                        QLatin1Char('.') + QString::number(minor));
    }
}

void DeviceMonitor::detectionSwitched() {
    if (panel_.chkDetectUSB->isChecked()) {
        detectionOn = true;
        panel_.lbledtVID->setEnabled(false);
        panel_.lbledtPID->setEnabled(false);
        program_.vidText = ss(panel_.lbledtVID->text());
        program_.pidText = ss(panel_.lbledtPID->text());
    } else {
        detectionOn = false;
        setColour(panel_.pnlUSBExist, kGray);
        panel_.lbledtVID->setEnabled(true);
        panel_.lbledtPID->setEnabled(true);
        program_.usb.clearFound();
    }
}

void DeviceMonitor::vidPidKeyDown(const QObject* sender, int virtualKey) {
    if (virtualKey != kVkReturn) {
        return;
    }
    if (sender == panel_.lbledtVID) {
        program_.vidText = ss(panel_.lbledtVID->text());
    } else if (sender == panel_.lbledtPID) {
        program_.pidText = ss(panel_.lbledtPID->text());
    }
}

}  // namespace norvane::ui
