// SPDX-License-Identifier: MIT
#include "device/NorvaneUsb.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "device/Protocol.h"
#include "device/Records.h"

namespace norvane {
namespace {

// Finds a device interface, opens it for as long as leases need it, and sends vendor requests
// through whichever driver the access path names. A search stores the path that later opens use,
// so findDevice has to come before the first lease. Leases share one handle and are counted by
// round, which lets a forced close cancel them all at once. Failed opens and transfers both go
// through recordFailure, which keeps the last cause, the count and the device-gone flag in step.
bool samePathIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

const platform::Guid& interfaceClassOf(AccessPath path) {
    return path == AccessPath::AudioDriver ? protocol::kAudioInterfaceGuid
                                           : protocol::kUsbDeviceInterfaceGuid;
}

// Together with the default access path, this makes a new channel look for a boot-mode device
// until the caller sets something else.
NorvaneUsb::NorvaneUsb(platform::DeviceIo& io) : io_(io) {
    setMatchString(kDefaultMatchString);
}

NorvaneUsb::~NorvaneUsb() {
    closeHandle();
}

void NorvaneUsb::setMatchString(std::string_view text) {
    // One byte is kept for the terminator. A longer text is cut to 49 characters, and searches
    // then match on that shortened text.
    const std::size_t n = std::min(text.size(), kMatchStringSize - 1);
    std::memcpy(matchString_, text.data(), n);
    matchString_[n] = '\0';
}

bool NorvaneUsb::search(bool storeAndProbe) {
    bool result = false;
    const auto entries = io_.enumerate(interfaceClassOf(accessPath_));
    // A failed enumeration ends like an empty one: the result is false and no failure is recorded.
    if (entries) {
        const std::string_view wanted(matchString_);
        for (const auto& entry : *entries) {
            // A member whose path could not be read, or whose path would not fit the
            // device path field, never matches: it could not be opened by that path.
            if (!entry.path || entry.path->size() >= kDevicePathSize) {
                continue;
            }
            if (entry.path->find(wanted) == std::string::npos) {
                continue;
            }
            if (!selectedPath_.empty() && !samePathIgnoringCase(*entry.path, selectedPath_)) {
                continue;
            }
            if (storeAndProbe) {
                // The length check above leaves room for the terminator: at most 511 characters
                // plus one.
                std::memcpy(devicePath_, entry.path->c_str(), entry.path->size() + 1);
                // Set before the probe, so findDevice can return false while isFound() is true.
                // With several matches, the path and the result both come from the last.
                found_ = true;
                result = probeDevice();
            } else {
                result = true;
            }
        }
    }
    return result;
}

bool NorvaneUsb::findDevice() {
    return search(true);
}

bool NorvaneUsb::checkPresence() {
    // The stored device path is left alone, so a later open still uses the one from the last
    // findDevice.
    found_ = search(false);
    return found_;
}

bool NorvaneUsb::probeDevice() {
    // The probe uses a handle of its own and leaves the leased one alone. Its errors do not reach
    // lastFailure() or failureCount().
    const auto probe = io_.open(devicePath_);
    if (!probe) {
        return false;
    }
    bool ok = false;
    if (accessPath_ == AccessPath::AudioDriver) {
        const auto request = records::ksSetSupportProbe();
        ok = io_.ioControl(*probe, protocol::kIoctlKsProperty, request, {}).ok();
    } else {
        const auto record = records::ispRecord(protocol::kProbeRequestType, protocol::kProbeRequest,
                                               protocol::kProbeValue, protocol::kProbeIndex,
                                               protocol::kProbeLength);
        std::uint8_t descriptor[protocol::kProbeLength] = {};
        ok = io_.ioControl(*probe, protocol::kIoctlIspRead, record, descriptor).ok();
    }
    io_.close(*probe);
    return ok;
}

void NorvaneUsb::recordFailure(ChannelFailure failure) {
    // Assigned rather than accumulated: a later failure with another cause clears the flag again.
    gone_ = failure.cause == platform::IoFailure::DeviceGone;
    lastFailure_ = failure;
    ++failures_;
}

bool NorvaneUsb::openDevice() {
    // The old handle goes first, so a failed open leaves the channel without one and transfers
    // report the open's cause.
    closeHandle();
    const auto opened = io_.open(devicePath_);
    if (!opened) {
        openFailure_ = opened.failure();
        ChannelFailure failure;
        failure.cause = *openFailure_;
        failure.opening = true;
        recordFailure(failure);
        return false;
    }
    handle_ = *opened;
    openFailure_.reset();
    gone_ = false;
    return true;
}

void NorvaneUsb::closeHandle() {
    if (handle_) {
        io_.close(*handle_);
        handle_.reset();
    }
}

void NorvaneUsb::closeDevice() {
    closeHandle();
    if (leases_ > 0) {
        leases_ = 0;
        // With two leases from round 0, the round becomes 1 and the count 0. Their tickets still
        // say 0, so returning them changes nothing, and a lease taken in round 1 keeps its handle.
        ++leaseRound_;  // the leases held until now end without closing a later opening
    }
}

NorvaneUsb::LeaseTicket NorvaneUsb::takeLease() {
    LeaseTicket ticket;
    ticket.round = leaseRound_;
    // Counted even if the open below fails, so every ticket has to be returned, including one that
    // carries an open failure.
    ++leases_;
    // A lease taken while another holds the channel shares its handle; one taken after an
    // open that failed tries again.
    if (!handle_ && !openDevice()) {
        ticket.openFailure = openFailure_;
    }
    return ticket;
}

void NorvaneUsb::returnLease(const LeaseTicket& ticket) {
    if (ticket.round != leaseRound_ || leases_ == 0) {
        return;  // the channel was closed under this lease already
    }
    if (--leases_ == 0) {
        closeHandle();
    }
}

std::optional<platform::IoFailure> NorvaneUsb::reopenFor(const LeaseTicket& ticket) {
    if (ticket.round != leaseRound_ || leases_ == 0) {
        // the channel was closed under this lease: a handle opened now would belong to nobody
        return platform::IoFailure::NotOpen;
    }
    // The other leases of this round go on with the new handle. If the open fails they stay
    // counted but have no handle.
    if (!openDevice()) {
        return openFailure_;
    }
    return std::nullopt;
}

bool NorvaneUsb::controlTransfer(std::uint8_t requestType, std::uint8_t request,
                                 std::uint16_t value, std::uint16_t index,
                                 std::span<std::uint8_t> data) {
    ChannelFailure failure;
    failure.requestType = requestType;
    failure.request = request;
    failure.value = value;
    failure.index = index;
    if (!handle_) {
        // No driver is called, yet this counts as a failure. If the open failed because the device
        // was gone, the channel stays marked as gone.
        failure.cause = openFailure_.value_or(platform::IoFailure::NotOpen);
        recordFailure(failure);
        return false;
    }
    // 0xC3 & 0x80 is non-zero, so data is read; 0x43 & 0x80 is 0, so data is sent.
    const bool deviceToHost = (requestType & protocol::kDirectionIn) != 0;
    // The audio driver has one control code and takes the direction from the record, while the ISP
    // driver has a code for each direction. The ISP length field stays 0, so the size of `data`
    // alone carries the length.
    const auto result = [&] {
        if (accessPath_ == AccessPath::AudioDriver) {
            const auto record = records::ksRecord(deviceToHost, request, value, index, data);
            return io_.ioControl(*handle_, protocol::kIoctlKsProperty, record, data);
        }
        const auto record = records::ispRecord(requestType, request, value, index, 0);
        return io_.ioControl(*handle_,
                             deviceToHost ? protocol::kIoctlIspRead : protocol::kIoctlIspWrite,
                             record, data);
    }();
    if (!result) {
        // the cause this very transfer returned, never another thread's
        failure.cause = result.failure();
        recordFailure(failure);
        return false;
    }
    gone_ = false;
    return true;
}

}  // namespace norvane
