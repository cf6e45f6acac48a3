// SPDX-License-Identifier: MIT
#pragma once

// Windows-style device interface paths for the USB devices the libusb backend lists, so the
// device channel's match strings ("vid_2fc6&pid_f080") work unchanged on Linux:
//
//   USB device class   \\?\usb#vid_2fc6&pid_6000#1-1.4&5#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
//   audio class
//   \\?\usb#vid_2fc6&pid_f080&mi_00#1-1.4&5#{50894fa4-9206-4a91-8728-cf6f268f271d}\global
//
// "1-1.4" is the bus and port chain as the kernel names the device in sysfs, 5 its current
// address: a device plugged again gets a new address and so a new path, and a path of a
// device that went away never opens another one.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DeviceIo.h"
#include "platform/DriverRecords.h"
#include "platform/Guid.h"

namespace norvane::platform::usb {

// What enumeration needs to know of one attached USB device.
struct UsbDeviceInfo {
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> ports;  // from the root hub down; empty for a root hub
    std::uint8_t address = 0;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    // Number of the first interface of the audio class in the active configuration: the
    // device is in audio mode and the audio driver serves it.
    std::optional<std::uint8_t> audioInterface;
    // Index of the serial number string in the device descriptor (iSerialNumber); 0: none.
    std::uint8_t serialIndex = 0;
    // The serial number string, as the backend read it; none when the device has none or it
    // could not be read.
    std::optional<std::string> serial{};
};

// "1-1.4" ("1-0" for a root hub): the bus and the port chain, as Linux names USB ports. It
// stays the same when the device re-enumerates on that port (boot mode, audio mode).
std::string locationText(const UsbDeviceInfo& device);

// "1-1.4&5": the port and the current address, which names one attachment of a device (an
// address is given anew at every plug).
std::string attachmentText(const UsbDeviceInfo& device);

// The device's path under the USB device interface class.
std::string usbDeviceInterfacePath(const UsbDeviceInfo& device);
// Its path under the audio interface class; none when it has no audio interface.
std::optional<std::string> audioInterfacePath(const UsbDeviceInfo& device);

// The stable enumeration order: bus, then port chain, then address.
bool enumeratesBefore(const UsbDeviceInfo& a, const UsbDeviceInfo& b);

// The interface paths of class `interfaceClass` among `devices`, in enumeration order (the
// devices are sorted here). Root hubs are not listed; a class other than the USB device and
// audio classes has no interfaces.
std::vector<std::string> interfacePaths(std::vector<UsbDeviceInfo> devices,
                                        const Guid& interfaceClass);
// The same, as entries that also carry each device's serial number and port.
std::vector<InterfaceEntry> interfaceEntries(std::vector<UsbDeviceInfo> devices,
                                             const Guid& interfaceClass);

// The device (an index into `devices`) and driver stack that `path` names. Paths compare
// without regard to case, as Windows device paths do.
struct InterfaceMatch {
    std::size_t device = 0;
    DriverKind kind = DriverKind::Isp;
};
std::optional<InterfaceMatch> findInterface(std::span<const UsbDeviceInfo> devices,
                                            std::string_view path);

}  // namespace norvane::platform::usb
