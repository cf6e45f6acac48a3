// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/ChipCommands.h"
#include "device/KnownDevices.h"
#include "device/NorvaneUsb.h"
#include "flash/FlashState.h"
#include "hold/DeviceGuard.h"
#include "image/FlashImage.h"
#include "platform/Clock.h"
#include "platform/DeviceIo.h"
#include "platform/TracingDeviceIo.h"
#include "sim/SimulationOptions.h"
#include "updating/DeviceContext.h"

namespace norvane::sim {
class SimBackend;
class SimDevice;
}  // namespace norvane::sim

namespace norvane::cli {

// How to build the simulated device for --simulate: the options both programs read by the
// one table of sim/SimulationOptions.h.
using SimulationOptions = sim::SimulationOptions;
using sim::checkSimulationOptions;

// How long a command waits while another program holds its device.
inline constexpr std::chrono::milliseconds kDeviceWait{5000};

// Another program holds the device (or the simulated device's state file) for longer than
// kDeviceWait: the command ends with kExitFailed, saying which process holds it.
class DeviceInUse : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Everything one command works with: the clock, the backend (simulated or the platform's),
// an optional tracer in front of it, and the context (channel, chip command set, flash state,
// guard) of the device the command acts on.
class Session {
  public:
    // `waiting` is told when the device is held by another program and the command waits.
    // A --sim-state file is refused (std::invalid_argument) when it cannot be written, and
    // taken for this program before it is read (DeviceInUse when another program keeps it).
    Session(const SimulationOptions& sim, platform::TracingDeviceIo::Sink traceSink,
            std::function<void(const std::string&)> waiting = nullptr);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    updating::DeviceContext& device() { return *device_; }
    NorvaneUsb& usb() { return device_->usb; }
    ChipCommands& chip() { return device_->chip; }
    platform::DeviceIo& io() { return *io_; }
    platform::Clock& clock() { return *clock_; }
    flash::FlashState& flashState() { return device_->flashState; }
    flash::SequenceFlags& flags() { return device_->flags; }
    hold::DeviceGuard& guard() { return device_->guard; }
    FlashImage& image() { return *image_; }

    // A further, independent context over the same backend and clock (one per device when
    // several are worked on at once).
    std::unique_ptr<updating::DeviceContext> makeDeviceContext() {
        return std::make_unique<updating::DeviceContext>(*io_, *clock_);
    }

    // Restricts the device context to the device at this interface path (empty: any).
    void selectDevicePath(std::string path) { device_->usb.selectPath(std::move(path)); }

    // Finds the first present device of any known identity (the selected one, when a path
    // is selected) and points the channel at it.
    std::optional<DeviceIdentity> findDevice() { return findFirstDevice(device_->usb); }

    // Takes the found device for this program until the session ends, waiting up to
    // kDeviceWait while another program holds it. Empty on success, else who holds it.
    std::string claimDevice();

    // Saves the simulated flash to the state file, when one is kept. Empty on success,
    // else the reason.
    std::string saveSimulatedFlash();
    bool simulated() const { return !simDevices_.empty(); }
    // The simulated devices in order of their numbers; empty on hardware.
    const std::vector<sim::SimDevice*>& simulatedDevices() const { return simDevices_; }
    std::string backendName() const;

  private:
    // Takes the --sim-state file for this program, loads it and keeps it up to date.
    void keepSimulatedFlash(sim::SimBackend& backend);

    SimulationOptions sim_;
    std::unique_ptr<platform::Clock> clock_;
    std::unique_ptr<platform::DeviceIo> backend_;
    std::vector<sim::SimDevice*> simDevices_;
    std::unique_ptr<platform::TracingDeviceIo> tracer_;
    platform::DeviceIo* io_ = nullptr;
    std::unique_ptr<updating::DeviceContext> device_;
    std::unique_ptr<FlashImage> image_;
    bool claimed_ = false;
};

}  // namespace norvane::cli
