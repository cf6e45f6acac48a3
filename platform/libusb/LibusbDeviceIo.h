// SPDX-License-Identifier: MIT
#pragma once

// The Linux device backend: plays both driver stacks of the device channel over libusb-1.0.
//
// - enumerate: every attached USB device (root hubs aside) under the USB device interface
//   class, and the devices with an audio-class interface also under the audio interface
//   class, with Windows-style paths (UsbInterfacePaths.h), ordered by bus, port chain and
//   address. Each entry carries the device's port ("1-1.4", the bus and port chain) and its
//   serial number string. The string is read from the device (a GET_DESCRIPTOR request)
//   once per attachment, the first time enumeration sees it, and kept while the device stays
//   attached at that address: enumeration runs on every tick of the device monitor, and a
//   request to every device at each tick would cost a round trip each and disturb a device
//   in the middle of an update. A device whose descriptor names no serial string (index 0)
//   has none; so has one that cannot be opened (no access) or does not answer: nothing is
//   made up.
// - open: finds the device a path names among those attached now and opens its usbfs node.
//   No interface is claimed and no kernel driver detached: the chip's vendor requests go to
//   recipient "other" (requestType 0x43/0xC3) and the probe to the device, and the kernel
//   lets an opened usbfs node send control transfers to those recipients, and any vendor
//   request, without a claim. The audio driver (snd-usb-audio) keeps its interfaces and the
//   stream keeps playing.
// - ioControl: decodes the record as the driver of that path would (platform/DriverRecords.h) and
//   sends it as one synchronous libusb_control_transfer. A stall, a timeout, a vanished
//   device or any other transfer error fails the call; a malformed record fails it without
//   touching the device. A reply shorter than asked for counts as success; the rest of the
//   caller's buffer keeps its bytes. Once the device has vanished, every later call on that handle
//   fails at once (a device plugged again is a new device with a new path). The audio
//   stack's "set supported?" probe is answered here.
//
// Every call may come from any thread: the libusb context, the table of open handles, the
// serial numbers and the counters are kept under one lock, and a transfer (or a serial
// number read from a device) runs outside it. Each call returns its own cause, the one the
// libusb call that failed returned. libusb's own event handling runs inside each transfer.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/DeviceIo.h"
#include "platform/DriverRecords.h"
#include "platform/libusb/UsbInterfacePaths.h"

struct libusb_context;
struct libusb_device_handle;
struct libusb_device;

namespace norvane::platform {

class LibusbDeviceIo final : public DeviceIo {
  public:
    struct Options {
        // How long one control transfer may take before it counts as failed.
        std::chrono::milliseconds transferTimeout{1000};
    };

    LibusbDeviceIo();
    explicit LibusbDeviceIo(Options options);
    ~LibusbDeviceIo() override;
    LibusbDeviceIo(const LibusbDeviceIo&) = delete;
    LibusbDeviceIo& operator=(const LibusbDeviceIo&) = delete;

    // std::nullopt when libusb cannot be started (no usbfs) or cannot list the devices.
    std::optional<std::vector<InterfaceEntry>> enumerate(const Guid& interfaceClass) override;
    // std::nullopt when the path names no attached device, or the node cannot be opened
    // (see the udev rule for access without root).
    OpenResult open(const std::string& path) override;
    IoResult ioControl(DeviceHandle handle, std::uint32_t code, std::span<const std::uint8_t> input,
                       std::span<std::uint8_t> output) override;
    void close(DeviceHandle handle) override;
    // Other programs reach the same device by the same path.
    std::string lockKey(const std::string& path) const override { return path; }

    // Control transfers handed to libusb, and those of them that failed, since construction
    // (for diagnostics and tests).
    std::uint64_t transfersSent() const;
    std::uint64_t transfersFailed() const;

  private:
    struct OpenInterface {
        libusb_device_handle* device = nullptr;
        usb::DriverKind kind = usb::DriverKind::Isp;
        bool vanished = false;  // a transfer found the device gone
    };

    // The libusb context, started at the first use that finds usbfs; null while it cannot be.
    libusb_context* started();
    // Gives each listed device its serial number: the one kept for its attachment, or read
    // now for a device seen for the first time.
    void fillSerials(std::span<libusb_device* const> devices, std::span<usb::UsbDeviceInfo> infos);

    Options options_;
    libusb_context* context_ = nullptr;
    mutable std::mutex mutex_;
    std::map<DeviceHandle, OpenInterface> handles_;
    // Serial numbers by attachment (usb::attachmentText), of the devices listed last.
    std::map<std::string, std::optional<std::string>> serials_;
    DeviceHandle nextHandle_ = 1;
    std::uint64_t sent_ = 0;
    std::uint64_t failed_ = 0;
};

// The cause a libusb error code stands for.
IoFailure failureOfLibusbError(int error);

}  // namespace norvane::platform
