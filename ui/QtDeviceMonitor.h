// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "flash/DeviceMonitor.h"
#include "ui/ProgramObjects.h"

class QObject;
class QTimer;

namespace norvane::ui {

class UpdatePanel;

inline constexpr int kSearchIntervalMs = flash::kMonitorSearchIntervalMs;
inline constexpr int kWatchIntervalMs = flash::kMonitorWatchIntervalMs;

// The device monitor on the window: the core's monitor (flash::DeviceMonitor) drawing into
// the update panel and setting the window's timer, plus the panel's own controls of it (the
// Detect Device box, the VID and PID edits).
class QtDeviceMonitor : private flash::MonitorView, public flash::DeviceMonitor {
  public:
    QtDeviceMonitor(ProgramObjects& program, UpdatePanel& panel, QTimer& timer);

    // detectDeviceBox was checked or unchecked.
    void detectionSwitched();
    // A key went down in the VID or PID edit.
    void onVidPidKeyDown(const QObject* sender, int virtualKey);

  private:
    // flash::MonitorView
    void showText(flash::MonitorPlace place, std::string_view text) override;
    void setPresenceColour(flash::PresenceColour colour) override;
    void disableStart() override;
    void setTickInterval(int milliseconds) override;

    ProgramObjects& program_;
    UpdatePanel& panel_;
    QTimer& timer_;
};

}  // namespace norvane::ui
