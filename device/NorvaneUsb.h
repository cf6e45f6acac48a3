// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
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

// The transfer (or the open) that failed last, and why.
struct ChannelFailure {
    platform::IoFailure cause = platform::IoFailure::Failed;
    bool opening = false;  // opening the device path failed; the request fields are unused
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
};

class ChannelLease;

// The program's one road to the hardware: finds the device among the present interfaces of
// one of two driver stacks, keeps its path, holds a handle while leases on it are held
// (ChannelLease: the first opens, the last closes), and carries vendor control transfers in
// the record form of the chosen stack.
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
    // Closes the handle whatever leases are held (the window closing, the device monitor
    // stopping): the leases taken before it give nothing back when they end.
    void closeDevice();
    // Leases held now.
    std::size_t leaseCount() const { return leases_; }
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
    // Restricts every search to the one interface with this path (compared without case),
    // so that one device among several of the same identity is used. Empty: any path.
    void selectPath(std::string path) { selectedPath_ = std::move(path); }
    const std::string& selectedPath() const { return selectedPath_; }
    bool isOpen() const { return handle_.has_value(); }

    platform::DeviceIo& io() { return io_; }

    // The last failure met since the channel was made (or the failure was cleared).
    const std::optional<ChannelFailure>& lastFailure() const { return lastFailure_; }
    void clearFailure() { lastFailure_.reset(); }
    // Failures met so far: a caller compares two counts to learn whether its own transfers
    // met one.
    std::uint64_t failureCount() const { return failures_; }
    // The device went away: the last failure said so and nothing has succeeded since. Every
    // wait on the device ends at once then, as nothing more will come from it.
    bool deviceGone() const { return gone_; }

  private:
    friend class ChannelLease;

    // What a lease holds: the round of opening it joined (a forced close starts a new one),
    // and why the channel could not be opened when it was taken.
    struct LeaseTicket {
        std::uint64_t round = 0;
        std::optional<platform::IoFailure> openFailure;
    };
    // Opens the channel unless it holds a handle already, and counts the lease.
    LeaseTicket takeLease();
    // Counts the lease out; the last one closes the handle.
    void returnLease(const LeaseTicket& ticket);
    // Closes the handle and opens the device anew, for a lease of the current round.
    std::optional<platform::IoFailure> reopenFor(const LeaseTicket& ticket);
    // Opens devicePath, closing a handle held first. A failed open is kept as the last
    // failure; a transfer without a handle then fails with the open's cause.
    bool openDevice();
    void closeHandle();
    bool search(bool storeAndProbe);
    void recordFailure(ChannelFailure failure);

    platform::DeviceIo& io_;
    bool found_ = false;
    AccessPath accessPath_ = AccessPath::IspDriver;
    char devicePath_[kDevicePathSize] = {};
    char matchString_[kMatchStringSize] = {};
    std::string selectedPath_;
    std::optional<platform::DeviceHandle> handle_;
    std::optional<ChannelFailure> lastFailure_;
    std::optional<platform::IoFailure> openFailure_;  // why the last open failed
    bool gone_ = false;
    std::uint64_t failures_ = 0;
    std::size_t leases_ = 0;
    std::uint64_t leaseRound_ = 0;
};

// The interface class searched on each path.
const platform::Guid& interfaceClassOf(AccessPath path);

}  // namespace norvane
