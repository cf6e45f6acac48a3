#pragma once

#include <cstdint>

#include "ui/ProgramObjects.h"

class QObject;
class QTimer;

namespace norvane::ui {

class UpdatePanel;

inline constexpr int kSearchIntervalMs = 100;
inline constexpr int kWatchIntervalMs = 1000;

// Finds the device and watches it, one attempt or presence check per tick of the window's
// timer. While nothing is known the ticks alternate between the audio driver (the known
// products in turn) and the ISP driver (the two boot identities in turn).
class DeviceMonitor {
  public:
    enum class State : std::uint8_t {
        Off,        // detection switched off
        Finished,   // the update has ended: for the rest of the run ticks only close
        Paused,     // an update sequence runs
        Searching,  // no device known
        Watching,   // a device is known
    };

    DeviceMonitor(ProgramObjects& program, UpdatePanel& panel, QTimer& timer);

    // One tick. Stands aside while another action holds the device.
    void tick();
    // Reads the firmware version of an audio-mode device and shows it. The caller holds the
    // device guard.
    void readFirmwareVersion();
    // chkDetectUSB was checked or unchecked.
    void detectionSwitched();
    // A key went down in the VID or PID edit.
    void vidPidKeyDown(const QObject* sender, int virtualKey);

    State state() const;

    bool detectionOn = false;
    // Which boot identity was tried last: true after "vid_2fc6&pid_6000".
    bool bootToggle = false;
    // The row of knownDevices tried last or found.
    std::uint8_t deviceCursor = 0;

  private:
    void search();
    void report();

    ProgramObjects& program_;
    UpdatePanel& panel_;
    QTimer& timer_;
};

}  // namespace norvane::ui
