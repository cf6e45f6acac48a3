// SPDX-License-Identifier: MIT
#include "ui/DeviceMonitor.h"

#include <QTimer>

#include "ui/Conversion.h"
#include "ui/UpdatePanel.h"

namespace norvane::ui {

// Hands this object to the base class as its view. The base is constructed before panel_ and
// timer_ are set, so no view method may be called during its construction.
DeviceMonitor::DeviceMonitor(ProgramObjects& program, UpdatePanel& panel, QTimer& timer)
    : flash::DeviceMonitor(program.chip, program.flags, program.guard,
                           static_cast<flash::MonitorView&>(*this)),
      program_(program),
      panel_(panel),
      timer_(timer) {}

void DeviceMonitor::showText(flash::MonitorPlace place, std::string_view text) {
    // Stays null for a place without a case, and the text is then dropped.
    QLabel* label = nullptr;
    switch (place) {
        case flash::MonitorPlace::deviceFound:
            label = panel_.lblDetectDevice;
            break;
        case flash::MonitorPlace::updateFileStatus:
            label = panel_.updateFileStatus;
            break;
        case flash::MonitorPlace::statusLine:
            label = panel_.lblISPProcStatus;
            break;
        case flash::MonitorPlace::firmwareVersion:
            label = panel_.lblFWVer;
            break;
    }
    if (label != nullptr) {
        setCaption(label, qs(text));
    }
}

void DeviceMonitor::setPresenceColour(flash::PresenceColour colour) {
    setColour(panel_.pnlUSBExist, colour == flash::PresenceColour::Gray ? kGray : buttonFace());
}

void DeviceMonitor::disableStart() {
    panel_.btnSimpleAuto->setEnabled(false);
}

void DeviceMonitor::setTickInterval(int milliseconds) {
    timer_.setInterval(milliseconds);
}

// The VID and PID edits are locked while detection is on. Their texts are copied to program_
// before switchDetection, so detection starts with what is on screen.
void DeviceMonitor::detectionSwitched() {
    const bool on = panel_.chkDetectUSB->isChecked();
    panel_.lbledtVID->setEnabled(!on);
    panel_.lbledtPID->setEnabled(!on);
    if (on) {
        program_.vidText = ss(panel_.lbledtVID->text());
        program_.pidText = ss(panel_.lbledtPID->text());
    }
    switchDetection(on);
}

// Only Return commits an edit, and only the one that sent the key; other typing leaves program_
// unchanged until then or until detection is switched on.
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
