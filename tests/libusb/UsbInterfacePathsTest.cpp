// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "device/Protocol.h"
#include "platform/libusb/UsbInterfacePaths.h"

namespace norvane::platform::usb {
namespace {

namespace proto = protocol;

// Checks the Windows-style interface paths built for USB devices, and how a path leads back to its
// device. The tests describe devices with this helper and hand them to the path, listing and
// lookup functions, so no real device is involved. A path carries the ids first, then bus, port
// chain and address, then the interface class GUID, which is why a test can compare it whole or
// cut out the location. Leaving out the last argument describes a device without an audio
// interface.
UsbDeviceInfo device(std::uint8_t bus, std::vector<std::uint8_t> ports, std::uint8_t address,
                     std::uint16_t vid, std::uint16_t pid,
                     std::optional<std::uint8_t> audio = std::nullopt) {
    return UsbDeviceInfo{bus, std::move(ports), address, vid, pid, audio};
}

TEST(UsbInterfacePaths, AreWindowsStyleWithLowerCaseIdentifiers) {
    const auto d = device(3, {1, 4}, 17, 0x2FC6, 0xF08A, 2);
    // Bus 3, ports {1, 4} and address 17 become "3-1.4&17". The audio path adds "mi_02" from
    // interface number 2.
    EXPECT_EQ(usbDeviceInterfacePath(d),
              "\\\\?\\usb#vid_2fc6&pid_f08a#3-1.4&17#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    EXPECT_EQ(audioInterfacePath(d),
              "\\\\?\\usb#vid_2fc6&pid_f08a&mi_02#3-1.4&17#"
              "{50894fa4-9206-4a91-8728-cf6f268f271d}\\global");
    // Without an audio interface number there is no audio path at all, rather than one with an
    // invented "mi_" part.
    EXPECT_FALSE(audioInterfacePath(device(1, {2}, 5, 0x2fc6, 0x6000)).has_value());
}

TEST(UsbInterfacePaths, ListInBusPortAndAddressOrderWithoutRootHubs) {
    // The input is deliberately unsorted. The entry with an empty port chain is the root hub,
    // which has to drop out of the list.
    const std::vector<UsbDeviceInfo> devices = {
        device(2, {1}, 3, 0x2fc6, 0xf080, 0), device(1, {3}, 9, 0x2fc6, 0x6000),
        device(1, {}, 1, 0x1d6b, 0x0002),     device(1, {1, 2}, 7, 0x2fc6, 0xf081, 1),
        device(1, {1}, 4, 0x046d, 0xc52b),
    };
    std::vector<std::string> locations;
    for (const auto& p : interfacePaths(devices, proto::kUsbDeviceInterfaceGuid)) {
        // The prefix's own '#' is at index 7, so searching from 8 finds the one after the ids. The
        // last '#' stands before the GUID, and the text between the two is the location, such as
        // "1-1.2&7".
        locations.push_back(p.substr(p.find('#', 8) + 1, p.rfind('#') - p.find('#', 8) - 1));
    }
    EXPECT_EQ(locations, (std::vector<std::string>{"1-1&4", "1-1.2&7", "1-3&9", "2-1&3"}));

    const auto audio = interfacePaths(devices, proto::kAudioInterfaceGuid);
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_NE(audio[0].find("pid_f081&mi_01#1-1.2&7#"), std::string::npos);
    EXPECT_NE(audio[1].find("pid_f080&mi_00#2-1&3#"), std::string::npos);

    // A GUID that is neither of the two interface classes lists nothing.
    EXPECT_TRUE(interfacePaths(devices, proto::kVendorPropertySetGuid).empty());
}

TEST(UsbInterfacePaths, EntriesCarryTheDevicesSerialAndItsPortChainOnBothClasses) {
    auto hubbed = device(1, {1, 2, 4}, 7, 0x2fc6, 0xf081, 1);
    hubbed.serial = "QX-7";
    auto boot = device(2, {3}, 9, 0x2fc6, 0x6000);  // no serial string
    // The bus 2 device is put first, so the bus 1 device coming out at index 0 shows that entries
    // are sorted too.
    const std::vector<UsbDeviceInfo> devices = {boot, hubbed};

    const auto usb = interfaceEntries(devices, proto::kUsbDeviceInterfaceGuid);
    ASSERT_EQ(usb.size(), 2u);
    EXPECT_EQ(usb[0].path, usbDeviceInterfacePath(hubbed));
    EXPECT_EQ(usb[0].serial, "QX-7");
    EXPECT_EQ(usb[0].port, "1-1.2.4");
    EXPECT_EQ(usb[1].path, usbDeviceInterfacePath(boot));
    EXPECT_FALSE(usb[1].serial.has_value());
    EXPECT_EQ(usb[1].port, "2-3");

    const auto audio = interfaceEntries(devices, proto::kAudioInterfaceGuid);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].path, audioInterfacePath(hubbed));
    EXPECT_EQ(audio[0].serial, "QX-7");
    EXPECT_EQ(audio[0].port, "1-1.2.4");

    // Another address on the same port is another attachment, at the same port.
    auto again = hubbed;
    again.address = 8;
    EXPECT_EQ(locationText(again), locationText(hubbed));
    EXPECT_NE(attachmentText(again), attachmentText(hubbed));
}

TEST(UsbInterfacePaths, NameTheirDeviceAndDriverWhateverTheCase) {
    const std::vector<UsbDeviceInfo> devices = {device(1, {2}, 5, 0x2fc6, 0x6000),
                                                device(1, {3}, 6, 0x2fc6, 0xf080, 0)};
    const auto boot = findInterface(devices, usbDeviceInterfacePath(devices[0]));
    ASSERT_TRUE(boot.has_value());
    // The result names the device by its index in the list passed in, so it is meaningful only
    // with that list.
    EXPECT_EQ(boot->device, 0u);
    EXPECT_EQ(boot->kind, DriverKind::Isp);

    std::string upper = *audioInterfacePath(devices[1]);
    for (char& c : upper) {
        // The cast to unsigned char is needed because toupper is undefined for negative char
        // values.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const auto audio = findInterface(devices, upper);
    ASSERT_TRUE(audio.has_value());
    EXPECT_EQ(audio->device, 1u);
    EXPECT_EQ(audio->kind, DriverKind::Audio);

    // The audio-mode device also has its USB device interface, served as the ISP path.
    const auto usbOfAudio = findInterface(devices, usbDeviceInterfacePath(devices[1]));
    ASSERT_TRUE(usbOfAudio.has_value());
    EXPECT_EQ(usbOfAudio->kind, DriverKind::Isp);

    // A device plugged again has a new address: its old path names nothing.
    auto replugged = devices;
    replugged[0].address = 8;
    EXPECT_FALSE(findInterface(replugged, usbDeviceInterfacePath(devices[0])).has_value());
    // A path that stops after the ids has no location or GUID, and must not match although a
    // device with these ids is listed.
    EXPECT_FALSE(findInterface(devices, "\\\\?\\usb#vid_2fc6&pid_6000").has_value());
}

}  // namespace
}  // namespace norvane::platform::usb
