#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/ChipCommands.h"
#include "device/KnownDevices.h"
#include "device/NorvaneUsb.h"
#include "flash/FlashState.h"
#include "image/FlashImage.h"
#include "platform/Clock.h"
#include "platform/DeviceIo.h"
#include "platform/TracingDeviceIo.h"

namespace norvane::sim {
class SimDevice;
}  // namespace norvane::sim

namespace norvane::cli {

// How to build the simulated device for --simulate.
struct SimulationOptions {
    bool enabled = false;
    std::string flashProfile = "c2-256";
    std::string mode = "audio";  // "audio" or "boot"
    std::uint16_t pid = 0xf080;  // audio-mode product; boot mode uses 0x6000
    std::uint16_t vid = 0x2fc6;
    std::vector<std::string> faults;      // "fail-transfer=N", "unplug-after=N", "flash-busy", ...
    std::string stateFile;                // keep the simulated flash here between runs
    bool fast = false;                    // virtual clock: no real waiting
    std::uint32_t busMicroseconds = 125;  // modelled time of one control transfer
    std::string firmwareVersion = "1.12";
    std::string stream;                  // "RATE,STATUS": registers 0xA4 and 0xA6
    std::vector<std::string> i2cSlaves;  // addresses of register-file slaves (default 0x20)
    bool eeprom = false;                 // the simulated device has its parameter EEPROM
};

// Throws std::invalid_argument when a fault or the firmware version is not well formed
// (the Session constructor checks the same).
void checkSimulationOptions(const SimulationOptions& sim);

// Everything one command works with: the clock, the backend (simulated or the platform's),
// an optional tracer in front of it, the one channel and the chip command set.
class Session {
  public:
    Session(const SimulationOptions& sim, platform::TracingDeviceIo::Sink traceSink);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    NorvaneUsb& usb() { return *usb_; }
    ChipCommands& chip() { return *chip_; }
    platform::DeviceIo& io() { return *io_; }
    platform::Clock& clock() { return *clock_; }
    flash::FlashState& flashState() { return flashState_; }
    flash::SequenceFlags& flags() { return flags_; }
    flash::DeviceGuard& guard() { return guard_; }
    FlashImage& image() { return *image_; }

    // Finds the first present device of any known identity and points the channel at it.
    std::optional<DeviceIdentity> findDevice() { return findFirstDevice(*usb_); }

    // Saves the simulated flash to the state file, when one is kept. Empty on success,
    // else the reason.
    std::string saveSimulatedFlash();
    bool simulated() const { return simDevice_ != nullptr; }
    // The simulated device, or nullptr on real hardware.
    sim::SimDevice* simDevice() { return simDevice_; }
    std::string backendName() const;

  private:
    void applyFault(const std::string& fault);

    SimulationOptions sim_;
    std::unique_ptr<platform::Clock> clock_;
    std::unique_ptr<platform::DeviceIo> backend_;
    sim::SimDevice* simDevice_ = nullptr;
    std::unique_ptr<platform::TracingDeviceIo> tracer_;
    platform::DeviceIo* io_ = nullptr;
    std::unique_ptr<NorvaneUsb> usb_;
    std::unique_ptr<ChipCommands> chip_;
    flash::FlashState flashState_;
    flash::SequenceFlags flags_;
    flash::DeviceGuard guard_;
    std::unique_ptr<FlashImage> image_;
};

}  // namespace norvane::cli
