// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string_view>

#include "device/ChipCommands.h"
#include "flash/FlashState.h"
#include "hold/DeviceGuard.h"

namespace norvane::flash {

inline constexpr int kMonitorSearchIntervalMs = 100;
inline constexpr int kMonitorWatchIntervalMs = 1000;

inline constexpr std::string_view kNoDeviceText = "No device is available";
inline constexpr std::string_view kFindDeviceText = "Find Device ";
inline constexpr std::string_view kBootDevice2fc6Text = "Firmware update device 2FC6 is exist";
inline constexpr std::string_view kBootDevice0ea0Text = "Firmware update device 0EA0 is exist";
inline constexpr std::string_view kFirmwareText = "Current Firmware:V";

// What the monitor shows, by what it is; the view decides where.
enum class MonitorPlace : std::uint8_t {
    deviceFound,       // what was found
    updateFileStatus,  // the file Start would write; reset while searching
    statusLine,        // the update's status line; cleared while searching
    firmwareVersion,   // the firmware version
};

// Colour of the small panel that shows whether a device is there.
enum class PresenceColour : std::uint8_t { ButtonFace, Gray };

// What the monitor needs from a window (or a test): labels, the presence panel, the Start
// button and the interval of the timer that ticks it.
class MonitorView {
  public:
    virtual ~MonitorView() = default;
    virtual void showText(MonitorPlace place, std::string_view text) = 0;
    virtual void setPresenceColour(PresenceColour colour) = 0;
    virtual void disableStart() = 0;
    virtual void setTickInterval(int milliseconds) = 0;
};

// Finds the device and watches it, one attempt or presence check per tick of a periodic
// timer. While nothing is known the ticks alternate between the audio driver (the known
// products in turn) and the ISP driver (the two boot identities in turn); once a device is
// known each tick checks that it is still there and reads an audio-mode device's firmware
// version. It is the only code that points the channel at a driver path and identity.
class DeviceMonitor {
  public:
    enum class State : std::uint8_t {
        Off,        // detection switched off
        Finished,   // the update has ended: for the rest of the run ticks only close
        Paused,     // an update sequence runs
        Searching,  // no device known
        Watching,   // a device is known
    };

    DeviceMonitor(ChipCommands& chip, SequenceFlags& flags, hold::DeviceGuard& guard,
                  MonitorView& view);

    // One tick. Stands aside while another action holds the device.
    void tick();
    // Reads the firmware version of an audio-mode device and shows it; a version that could
    // not be read leaves the last one shown. The caller holds the device guard.
    void readFirmwareVersion();
    // Detection switched on or off; off forgets the device and greys the presence panel.
    void switchDetection(bool on);

    State state() const;

    bool detectionOn = false;
    // Which boot identity was tried last: true after "vid_2fc6&pid_6000".
    bool bootToggle = false;
    // The row of knownDevices tried last or found.
    std::uint8_t deviceCursor = 0;

  private:
    void search();
    void report();

    ChipCommands& chip_;
    SequenceFlags& flags_;
    hold::DeviceGuard& guard_;
    MonitorView& view_;
};

}  // namespace norvane::flash
