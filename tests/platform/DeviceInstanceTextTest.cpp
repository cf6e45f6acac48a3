// SPDX-License-Identifier: MIT
// The texts the Windows backend reads a device node's serial number and port from: instance
// IDs, location paths and location information, as the system writes them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/DeviceInstanceText.h"

namespace norvane::platform::win32 {
namespace {

using namespace std::string_view_literals;

TEST(DeviceInstanceText, SerialIsTheLastPartOfAUsbDeviceNodesIdUnlessTheSystemMadeItUp) {
    struct Case {
        std::string_view id;
        std::optional<std::string> serial;
        bool composite;
    };
    const Case cases[] = {
        {R"(USB\VID_2FC6&PID_F080\SIM0000001)", "SIM0000001", false},
        {R"(usb\vid_2fc6&pid_f080\a1b2-C3d4)", "a1b2-C3d4", false},
        // No serial string: the system names the node by where it hangs, with '&'s.
        {R"(USB\VID_2FC6&PID_6000\5&2F1E3C9A&0&4)", std::nullopt, false},
        // One interface of a composite device: the serial belongs to the parent node.
        {R"(USB\VID_2FC6&PID_F080&MI_00\6&1A2B3C4D&0&0000)", std::nullopt, true},
        {R"(USB\VID_2FC6&PID_F080&mi_02\SIM0000001)", std::nullopt, true},
        // Not a USB device node, or not an instance ID at all.
        {R"(HID\VID_2FC6&PID_F080&MI_02\7&11&0&0000)", std::nullopt, true},
        {R"(SWD\MMDEVAPI\{0.0.0.00000000})", std::nullopt, false},
        {R"(USB\VID_2FC6&PID_F080\)", std::nullopt, false},
        {R"(USB\VID_2FC6&PID_F080)", std::nullopt, false},
        {R"(USB\VID_2FC6&PID_F080\SIM 1)", std::nullopt, false},
        {R"(USB\VID_2FC6&PID_F080\SIM1\extra)", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serialOfInstanceId(c.id), c.serial) << c.id;
        EXPECT_EQ(namesCompositeInterface(c.id), c.composite) << c.id;
    }
}

TEST(DeviceInstanceText, PortIsTheLocationPathThroughTheUsbRootHub) {
    struct Case {
        std::string_view paths;  // each text ends with a NUL, the list with another
        std::string port;
    };
    const Case cases[] = {
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(4)\0\0"sv,
         "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(4)"},
        // The ACPI form comes first on some machines: the USB one is the port.
        {"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS03)\0"
         "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)\0\0"sv,
         "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)"},
        {"ACPI(_SB_)#ACPI(PCI0)\0\0"sv, "ACPI(_SB_)#ACPI(PCI0)"},
        // Unterminated (a short read): the text that is there.
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(7)"sv, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(7)"},
        {"\0\0"sv, ""},
        {""sv, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(portOfLocationPaths(c.paths), c.port) << c.port;
    }
}

TEST(DeviceInstanceText, LocationInformationIsThePortWhenThereAreNoPaths) {
    EXPECT_EQ(portOfLocationInformation("Port_#0004.Hub_#0003\0"sv), "Port_#0004.Hub_#0003");
    EXPECT_EQ(portOfLocationInformation("  Port_#0001.Hub_#0001 "sv), "Port_#0001.Hub_#0001");
    EXPECT_EQ(portOfLocationInformation("\0junk"sv), "");
}

}  // namespace
}  // namespace norvane::platform::win32
