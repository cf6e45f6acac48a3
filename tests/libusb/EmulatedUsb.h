// SPDX-License-Identifier: MIT
#pragma once

// An emulated USB bus for the libusb backend: a umockdev test bed whose usbfs nodes answer
// control URBs from simulated chips. The backend runs unchanged on top of it (the test
// process runs under umockdev's preload library, see UmockdevMain.cpp).
//
// URB handling runs on umockdev's worker thread; every device locks its own state and the
// chip model locks itself.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "sim/DeviceConfig.h"
#include "sim/SimChip.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace norvane::test {

// Virtual time that the test thread and umockdev's worker thread may both use.
class SharedVirtualClock final : public platform::Clock {
  public:
    Duration now() const override { return Duration(now_.load()); }
    void sleepFor(Duration d) override { now_ += d.count(); }

  private:
    std::atomic<Duration::rep> now_{0};
};

// One control URB as it reached the device: the setup stage, and the data stage as sent
// (host to device) or as answered (device to host; empty when the device did not answer).
struct ControlUrb {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
    std::vector<std::uint8_t> data{};

    friend bool operator==(const ControlUrb&, const ControlUrb&) = default;
};

// Faults of the bus, by the number of the control URB they hit (1-based, counted since
// the device was plugged).
struct BusFaults {
    std::optional<std::uint64_t> stallAt{};   // the URB ends with a stall (-EPIPE)
    std::optional<std::uint64_t> hangAt{};    // the URB never completes (the host times out)
    std::optional<std::uint64_t> vanishAt{};  // the device disappears while this URB is on the bus
};

class EmulatedDevice {
  public:
    EmulatedDevice(platform::Clock& clock, const sim::DeviceConfig& config, std::uint8_t address,
                   std::uint8_t port);
    ~EmulatedDevice();
    EmulatedDevice(const EmulatedDevice&) = delete;
    EmulatedDevice& operator=(const EmulatedDevice&) = delete;

    sim::SimChip& chip() { return chip_; }
    void setFaults(const BusFaults& faults);

    // Every control URB submitted since plug, in order.
    std::vector<ControlUrb> urbs() const;
    std::uint64_t urbCount() const;
    // String descriptor requests (GET_DESCRIPTOR), which urbs() leaves out.
    std::uint64_t stringRequests() const;
    // URBs the host discarded (after a timeout).
    std::uint64_t discarded() const;
    // I/O controls other than the ones a control transfer needs (claims, driver detach,
    // resets, ...), by request code.
    std::vector<unsigned long> otherIoctls() const;
    bool gone() const;

    std::uint8_t address() const { return address_; }
    std::uint8_t port() const { return port_; }
    const std::string& sysfsPath() const { return sysfsPath_; }
    const std::string& devNode() const { return devNode_; }
    std::string record() const;  // the umockdev description of the device
    // The index of its serial number string: 0 in boot mode or without a configured serial.
    std::uint8_t serialIndex() const;

  private:
    friend class EmulatedUsb;
    static int onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    void handle(UMockdevIoctlClient* client);
    void submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void markGone();
    // String descriptor `index` (0: the language list); none for an index it does not have.
    std::optional<std::vector<std::uint8_t>> stringDescriptor(std::uint8_t index) const;

    static constexpr std::uint8_t kSerialIndex = 3;

    sim::DeviceConfig config_;
    sim::Faults chipFaults_;
    sim::SimChip chip_;
    std::uint8_t address_;
    std::uint8_t port_;
    std::string sysfsPath_;
    std::string devNode_;
    UMockdevIoctlBase* handler_ = nullptr;

    mutable std::mutex mutex_;
    BusFaults faults_;
    std::uint64_t urbCount_ = 0;
    std::uint64_t discarded_ = 0;
    std::uint64_t stringRequests_ = 0;
    bool gone_ = false;
    std::vector<ControlUrb> urbs_;
    std::vector<unsigned long> otherIoctls_;
    std::vector<UMockdevIoctlData*> completed_;  // waiting to be reaped
    std::vector<UMockdevIoctlData*> hanging_;    // never completing
};

class EmulatedUsb {
  public:
    explicit EmulatedUsb(platform::Clock& clock);
    ~EmulatedUsb();
    EmulatedUsb(const EmulatedUsb&) = delete;
    EmulatedUsb& operator=(const EmulatedUsb&) = delete;

    // Plugs a device with the identity of `config` on bus 1 at `port` of the root hub, with
    // the next free address. Audio-mode devices have an audio control, an audio streaming
    // and a HID interface; boot-mode ones a single vendor-specific interface. The chip takes
    // its busy times from `chipClock` when given, else from the bed's clock.
    EmulatedDevice& plug(const sim::DeviceConfig& config, std::uint8_t port,
                         platform::Clock* chipClock = nullptr);
    // Plugs a device that is not ours: a HID device with no chip behind it.
    void plugForeign(std::uint16_t vid, std::uint16_t pid, std::uint8_t port);
    // The device goes away: its node fails every request and it leaves sysfs.
    void unplug(EmulatedDevice& device);

  private:
    platform::Clock& clock_;
    UMockdevTestbed* testbed_ = nullptr;
    std::uint8_t nextAddress_ = 2;
    std::vector<std::unique_ptr<EmulatedDevice>> devices_;
};

}  // namespace norvane::test
