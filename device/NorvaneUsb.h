#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/DeviceIo.h"

namespace norvane {

enum class AccessPath : std::uint8_t { IspDriver = 0, AudioDriver = 1 };

// One vendor control transfer. `data` holds the bytes to send (bit 7 of requestType clear)
// or receives the reply (bit 7 set); its size is the transfer length.
struct ControlRequest {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::span<std::uint8_t> data{};
};

// The program's one road to the hardware: finds the device among the present interfaces of
// one of two driver stacks, keeps its path, holds a handle between openDevice and
// closeDevice, and carries vendor control transfers in the record form of the chosen stack.
class NorvaneUsb {
  public:
    static constexpr std::size_t kDevicePathSize = 512;  // NUL included
    static constexpr std::size_t kMatchStringSize = 50;  // NUL included
    static constexpr const char* kDefaultMatchString = "vid_0ea0&pid_6000";

    explicit NorvaneUsb(platform::DeviceIo& io);
    NorvaneUsb(const NorvaneUsb&) = delete;
    NorvaneUsb& operator=(const NorvaneUsb&) = delete;
    virtual ~NorvaneUsb();

    // Searches the interfaces of the current path's class for the match string; on a match
    // (the last one wins) stores the path, sets found and probes. Returns the probe's result.
    virtual bool findDevice();
    // The same search without storing or probing; found becomes the result.
    virtual bool checkPresence();
    virtual bool isFound() const { return found_; }

    bool probeDevice();
    bool openDevice();
    void closeDevice();
    bool controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                         std::uint16_t index, std::span<std::uint8_t> data);
    bool controlTransfer(const ControlRequest& r) {
        return controlTransfer(r.requestType, r.request, r.value, r.index, r.data);
    }

    void setAccessPath(AccessPath path) { accessPath_ = path; }
    AccessPath getAccessPath() const { return accessPath_; }
    // Copies at most 49 characters of `text`.
    void setMatchString(std::string_view text);
    std::string_view matchString() const { return matchString_; }
    std::string_view devicePath() const { return devicePath_; }
    void clearFound() { found_ = false; }
    bool isOpen() const { return handle_.has_value(); }

    platform::DeviceIo& io() { return io_; }

  private:
    bool search(bool storeAndProbe);

    platform::DeviceIo& io_;
    bool found_ = false;
    AccessPath accessPath_ = AccessPath::IspDriver;
    char devicePath_[kDevicePathSize] = {};
    char matchString_[kMatchStringSize] = {};
    std::optional<platform::DeviceHandle> handle_;
};

// The interface class searched on each path.
const platform::Guid& interfaceClassOf(AccessPath path);

}  // namespace norvane
