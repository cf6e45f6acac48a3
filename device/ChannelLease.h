// SPDX-License-Identifier: MIT
#pragma once

// A lease on the device channel for the length of one action: the first lease opens the
// channel, leases taken while it is open share its one handle, and the last one to end closes
// it. So an exception thrown in the middle of a handler cannot leave a handle open, and a user
// nested inside another (the mailbox inside an exchange, the erase action inside an Auto run)
// no longer ends the outer one's channel when it is done with its own work.

#include <optional>

#include "device/NorvaneUsb.h"
#include "platform/DeviceIo.h"

namespace norvane {

class [[nodiscard]] ChannelLease {
  public:
    explicit ChannelLease(NorvaneUsb& usb) : usb_(usb), ticket_(usb.takeLease()) {}
    ~ChannelLease() { usb_.returnLease(ticket_); }
    ChannelLease(const ChannelLease&) = delete;
    ChannelLease& operator=(const ChannelLease&) = delete;

    // Whether the channel held a handle once the lease was taken (or last reopened). When it
    // did not, the action may still send: every transfer then fails without reaching a driver,
    // with the open's cause.
    [[nodiscard]] bool opened() const { return !openFailure_.has_value(); }
    // Why the channel could not be opened; nothing when it was.
    [[nodiscard]] const std::optional<platform::IoFailure>& openFailure() const {
        return openFailure_;
    }

    // Closes the handle and opens the device anew, for every lease that shares it. False (the
    // cause in openFailure) when the new open failed.
    [[nodiscard]] bool reopen() {
        openFailure_ = usb_.reopenFor(ticket_);
        return opened();
    }

  private:
    NorvaneUsb& usb_;
    NorvaneUsb::LeaseTicket ticket_;
    std::optional<platform::IoFailure> openFailure_ = ticket_.openFailure;
};

}  // namespace norvane
