// SPDX-License-Identifier: MIT
#pragma once

// The simulated device stack: a platform::DeviceIo that plays both Windows driver stacks
// (the vendor ISP driver and the audio driver) for any number of simulated chips.
//
//   platform::VirtualClock clock;
//   sim::SimBackend backend(clock);
//   auto& dev = backend.plug(sim::DeviceConfig{.vid = 0x2fc6, .pid = 0xf080,
//                                              .mode = sim::DeviceMode::Audio,
//                                              .flashProfile = "c2-256"});
//   NorvaneUsb usb(backend);  ...
//   dev.chip().flash().contents(); dev.faults().failTransferAt = 5;
//   backend.unplug(dev); backend.replug(dev); EXPECT_EQ(backend.malformedRecords(), 0u);

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/DeviceIo.h"
#include "sim/DeviceConfig.h"
#include "sim/PlugPlan.h"
#include "sim/SimChip.h"

namespace norvane::sim {

class SimBackend;

// One simulated device, plugged or not. Owned by its backend; references stay valid for
// the backend's lifetime, across unplug and replug. What the backend changes (plugged, its
// identity and path, its transfer count) is read under the device's own lock, so any thread
// may ask; the fault switches are set while no other thread drives the device.
class SimDevice {
  public:
    SimChip& chip() { return *chip_; }
    const SimChip& chip() const { return *chip_; }
    // Fault switches, read at the moment they matter.
    Faults& faults() { return faults_; }
    const DeviceConfig& config() const { return config_; }
    UsbIdentity identity() const;
    bool plugged() const;
    // The interface path it enumerates with (kept while unplugged).
    std::string interfacePath() const;
    // The USB serial number it enumerates with: its configured one in audio mode, none in
    // boot mode (the boot loader's descriptor has no serial string).
    std::optional<std::string> serialNumber() const;
    // The port it is plugged into, "1-N" for the device plugged N-th: the same in both modes
    // and across power cycles.
    std::string port() const { return "1-" + std::to_string(number_); }
    // Well-formed I/O controls that reached this device since it was first plugged,
    // probes included. The count Faults::failTransferAt refers to.
    std::uint64_t transfers() const;

    SimDevice(platform::Clock& clock, const DeviceConfig& config, std::uint32_t number);

  private:
    friend class SimBackend;

    std::optional<std::string> serialNumberLocked() const;

    DeviceConfig config_;
    Faults faults_;
    const std::uint32_t number_;  // 1, 2, ... in order of first plug; part of the path
    std::unique_ptr<SimChip> chip_;
    // Held by a transfer from its handle check until the chip has answered, and by whatever
    // plugs or unplugs the device (under the backend's lock, taken first): an unplug waits
    // for the transfer that is reaching the chip, and no transfer reaches a chip whose device
    // was pulled out after the transfer's handle was checked.
    mutable std::mutex mutex_;
    UsbIdentity identity_;
    std::string path_;
    bool plugged_ = false;
    std::uint64_t generation_ = 0;  // bumped by unplug; handles of older generations are dead
    std::uint64_t transfers_ = 0;
    // The identity it powers up with: the one it was made with, or its firmware's once an
    // update has left it with firmware that starts (a device made in boot mode then comes
    // back in audio mode from every power cycle).
    UsbIdentity powerOnIdentity_;
    // A restart after an update (DeviceConfig::restartAfterUpdate), on the clock: gone from
    // the bus at leaveAt, back at backAt. Under the backend's lock.
    struct PendingRestart {
        platform::Clock::Duration leaveAt{0};
        platform::Clock::Duration backAt{0};
        bool left = false;
        // The thread whose transfer left ISP mode: its times are the ones above. Another
        // thread (a worker on a time of its own, ahead of this one) sees the restart only on
        // the bus's time, never before this thread does.
        std::thread::id by;
    };
    std::optional<PendingRestart> restart_;
};

class SimBackend final : public platform::DeviceIo {
  public:
    explicit SimBackend(platform::Clock& clock);
    SimBackend(const SimBackend&) = delete;
    SimBackend& operator=(const SimBackend&) = delete;
    ~SimBackend() override;

    // Plugs a new device; it enumerates after the devices already plugged. Throws
    // std::invalid_argument for an unknown flash profile.
    SimDevice& plug(const DeviceConfig& config);
    // Its interface disappears; every open handle on it fails from now on (close still
    // works). Unplugging an unplugged device does nothing.
    void unplug(SimDevice& device);
    // Power cycle: unplugs if plugged, then plugs again with the same or a new identity
    // (e.g. a boot-mode device coming back in audio mode). It enumerates last, as a newly
    // plugged device; old handles stay dead.
    void replug(SimDevice& device);
    void replug(SimDevice& device, const UsbIdentity& identity);
    // Power cycle as a person does it after an update: the device comes back with the
    // identity it was made with (its firmware's, once an update has given it firmware that
    // starts), or in boot mode when an interrupted update left it without firmware
    // (SimChip::firmwareIntact).
    void powerCycle(SimDevice& device);

    // Every device ever plugged, in order of first plug.
    std::vector<SimDevice*> devices();

    // I/O controls refused because the record or code was malformed or unknown.
    std::uint64_t malformedRecords() const;
    std::string lastMalformed() const;  // why the last one was refused
    // Well-formed I/O controls that reached a device, over all devices.
    std::uint64_t transfers() const;
    // I/O controls and closes on handles that are unknown, closed or whose device was
    // unplugged.
    std::uint64_t badHandleCalls() const;
    std::size_t openHandleCount() const;

    // Devices arrive and leave on time from now on, counted on the bus's time (the clock's
    // sharedNow: on a virtual clock the time every device being driven on its own has
    // reached): every device the plan names is pulled out now unless the plan plugs it at 0;
    // an arriving device comes back as after a power cycle. Events take effect when the bus
    // is next used (enumerate, open, an I/O control), so whoever polls the bus sees them on
    // time, and a device being updated leaves at the moment it is pulled out.
    void setPlugPlan(std::vector<PlugEvent> plan);

    // Fault: enumerate() fails (returns std::nullopt) for every interface class.
    void setEnumerationFails(bool fails);

    platform::Clock& clock() { return clock_; }

    // --- platform::DeviceIo ---
    std::optional<std::vector<platform::InterfaceEntry>> enumerate(
        const platform::Guid& interfaceClass) override;
    // Each failed call returns its cause: a path no device has, DeviceGone; the openFails
    // fault, AccessDenied.
    platform::OpenResult open(const std::string& path) override;
    // A handle never opened (or closed), NotOpen; an unplugged device, DeviceGone; a record
    // the driver refuses, MalformedRecord; a transfer lost by failTransferAt, Timeout; a
    // request the chip stalls, Stall.
    platform::IoResult ioControl(platform::DeviceHandle handle, std::uint32_t code,
                                 std::span<const std::uint8_t> input,
                                 std::span<std::uint8_t> output) override;
    void close(platform::DeviceHandle handle) override;
    // The simulated devices live in this process, unless they are kept in a file that other
    // programs open too: then that file names them (setLockKey, e.g. its canonical path).
    std::string lockKey(const std::string&) const override;
    void setLockKey(std::string key);

  private:
    struct Handle {
        SimDevice* device = nullptr;
        std::uint64_t generation = 0;
    };
    // The backend's lock is held; each takes the device's too.
    void plugLocked(SimDevice& device);
    void unplugLocked(SimDevice& device);
    void powerCycleLocked(SimDevice& device, const UsbIdentity& identity);
    void malformed(std::string why);
    void applyDuePlugEventsLocked();
    // Restarts after an update whose time has come, on the calling thread's clock.
    void applyDueRestartsLocked();

    platform::Clock& clock_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<SimDevice>> devices_;
    std::vector<SimDevice*> order_;  // plugged devices in plug order
    std::map<platform::DeviceHandle, Handle> handles_;
    platform::DeviceHandle nextHandle_ = 0x100;
    std::uint64_t malformed_ = 0;
    std::string lastMalformed_;
    std::uint64_t transfers_ = 0;
    std::uint64_t badHandle_ = 0;
    bool enumerationFails_ = false;
    std::vector<PlugEvent> plan_;
    std::size_t planNext_ = 0;  // the first event of the plan not yet applied
    platform::Clock::Duration planStart_{0};
    std::string lockKey_;
};

// The interface path a device with this identity enumerates with; `number` tells devices
// of the same identity apart.
std::string interfacePathFor(const UsbIdentity& identity, std::uint32_t number);

}  // namespace norvane::sim
