#pragma once

// Holds the device channel open for the length of one action: opens it when made and closes
// it on every path out, so an exception thrown in the middle of a handler (a text that does
// not convert) cannot leave a handle open. `opened()` is false when the open failed; the
// action may still send, and every transfer then fails without reaching a driver.

#include "device/NorvaneUsb.h"

namespace norvane {

class OpenChannel {
  public:
    explicit OpenChannel(NorvaneUsb& usb) : usb_(usb), opened_(usb.openDevice()) {}
    ~OpenChannel() { usb_.closeDevice(); }
    OpenChannel(const OpenChannel&) = delete;
    OpenChannel& operator=(const OpenChannel&) = delete;

    bool opened() const { return opened_; }

  private:
    NorvaneUsb& usb_;
    bool opened_;
};

}  // namespace norvane
