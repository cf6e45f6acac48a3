// SPDX-License-Identifier: MIT
#include "ui/QtDeviceMonitor.h"

#include <QTimer>

#include "ui/Conversion.h"
#include "ui/UpdatePanel.h"

namespace norvane::ui {

// Connects the device monitor's logic to the update panel: the base class decides what to report,
// and the overrides here put it into labels, a colour, the start button and the timer's interval.
// In the other direction, the detection box and the VID and PID edits feed the program's
// identifier texts and switch detection. The base receives this object as its view before panel_
// and timer_ are set, so its constructor must not call the view.
QtDeviceMonitor::QtDeviceMonitor(ProgramObjects& program, UpdatePanel& panel, QTimer& timer)
    : flash::DeviceMonitor(program.chip, program.flags, program.guard,
                           static_cast<flash::MonitorView&>(*this)),
      program_(program),
      panel_(panel),
      timer_(timer) {}

void QtDeviceMonitor::showText(flash::MonitorPlace place, std::string_view text) {
    QLabel* label = nullptr;
    switch (place) {
        case flash::MonitorPlace::deviceFound:
            label = panel_.deviceStatusLabel;
            break;
        case flash::MonitorPlace::updateFileStatus:
            label = panel_.updateFileStatus;
            break;
        case flash::MonitorPlace::statusLine:
            label = panel_.updateStatusLabel;
            break;
        case flash::MonitorPlace::firmwareVersion:
            label = panel_.firmwareVersionLabel;
            break;
    }
    // A place outside the four cases leaves the label null and the text is dropped.
    if (label != nullptr) {
        setCaption(label, qs(text));
    }
}

void QtDeviceMonitor::setPresenceColour(flash::PresenceColour colour) {
    setColour(panel_.presenceIndicator,
              colour == flash::PresenceColour::Gray ? kGray : buttonFace());
}

void QtDeviceMonitor::disableStart() {
    panel_.startButton->setEnabled(false);
}

void QtDeviceMonitor::setTickInterval(int milliseconds) {
    timer_.setInterval(milliseconds);
}

// The edits are locked while detection is on, and their texts are copied before switchDetection()
// runs, so detection starts with what is on the screen. Switching off leaves the stored texts as
// they were.
void QtDeviceMonitor::detectionSwitched() {
    const bool on = panel_.detectDeviceBox->isChecked();
    panel_.vidEdit->setEnabled(!on);
    panel_.pidEdit->setEnabled(!on);
    if (on) {
        program_.vidText = ss(panel_.vidEdit->text());
        program_.pidText = ss(panel_.pidEdit->text());
    }
    switchDetection(on);
}

// While detection is off, a typed identifier reaches the program's texts only on Enter; otherwise
// it waits for the box to be checked.
void QtDeviceMonitor::onVidPidKeyDown(const QObject* sender, int virtualKey) {
    if (virtualKey != kVkReturn) {
        return;
    }
    if (sender == panel_.vidEdit) {
        program_.vidText = ss(panel_.vidEdit->text());
    } else if (sender == panel_.pidEdit) {
        program_.pidText = ss(panel_.pidEdit->text());
    }
}

}  // namespace norvane::ui
