// SPDX-License-Identifier: MIT
#pragma once

// What the Windows backend reads from the texts the system keeps of a device node, as pure
// functions (built on every platform, so their tests run anywhere):
//
//   device instance ID   USB\VID_2FC6&PID_F080\SIM0000001            (the USB device node)
//                        USB\VID_2FC6&PID_F080&MI_00\6&1A2B3C4D&0&0000 (one interface of it)
//   location paths       PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(4)  (a list of texts)
//   location information Port_#0004.Hub_#0003
//
// The last part of a USB device node's instance ID is its serial number string when the
// device has one; for a device without one the system makes up an ID of its own, with '&'
// in it (a serial number string never reaches the ID with one).

#include <optional>
#include <string>
#include <string_view>

namespace norvane::platform::win32 {

// The instance ID names one interface of a composite device ("...&MI_00\..."): its serial
// number and port belong to the parent device node.
bool namesCompositeInterface(std::string_view instanceId);

// The serial number in the instance ID of a USB device node; none when the device has none
// (a made-up ID) or the text is not an instance ID of that form.
std::optional<std::string> serialOfInstanceId(std::string_view instanceId);

// The port out of the location paths (a list of texts, each ended by a NUL, the list by an
// empty one): the path that runs through the USB host controller's root hub, as written;
// the first text when none does; empty when the list is empty.
std::string portOfLocationPaths(std::string_view paths);

// The port out of the location information ("Port_#0004.Hub_#0003"), when the location paths
// cannot be read: the text with its surrounding blanks removed.
std::string portOfLocationInformation(std::string_view information);

}  // namespace norvane::platform::win32
