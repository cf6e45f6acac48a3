#pragma once

// One engineering action on the device: it holds the one device guard and, once it has the
// guard, the open channel, both released on every path out (the channel first).

#include <optional>
#include <string>

#include "device/ChipCommands.h"
#include "device/OpenChannel.h"
#include "flash/FlashState.h"

namespace norvane::eng {

// How an engineering action ended.
enum class Outcome {
    Done,      // every transfer succeeded (and, where there is one, the chip answered)
    Failed,    // a transfer failed, a slave did not acknowledge or the chip never answered
    Busy,      // another action holds the device; nothing was sent
    NoDevice,  // no device is known; nothing was sent
};

// A short status text for a page or the command line: empty for Done. `what` names the
// action ("I2C read", "HID key"), for the Failed text.
std::string outcomeText(Outcome outcome, const std::string& what);

inline constexpr const char* kDeviceBusyText = "Device busy: another action is running";
inline constexpr const char* kNoDeviceText = "No device";

class DeviceAction {
  public:
    DeviceAction(flash::DeviceGuard& guard, NorvaneUsb& usb) : hold_(guard) {
        if (hold_.owns()) {
            channel_.emplace(usb);
        }
    }
    DeviceAction(const DeviceAction&) = delete;
    DeviceAction& operator=(const DeviceAction&) = delete;

    // Another action holds the device: this one must send nothing.
    bool busy() const { return !hold_.owns(); }
    bool opened() const { return channel_ && channel_->opened(); }

  private:
    flash::DeviceGuard::Hold hold_;
    std::optional<OpenChannel> channel_;  // destroyed before the hold: closed, then released
};

// What every engineering operation works with: the chip command set (and through it the
// channel and the clock) and the one device guard, borrowed from the device's owner
// (flash::DeviceContext).
struct DeviceAccess {
    ChipCommands& chip;
    flash::DeviceGuard& guard;

    NorvaneUsb& usb() const { return chip.usb(); }
    platform::Clock& clock() const { return chip.clock(); }
};

}  // namespace norvane::eng
