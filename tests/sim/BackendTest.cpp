// SPDX-License-Identifier: MIT
// Enumeration, handles, plug / unplug / replug, transfer counting and the transfer faults.

#include <gtest/gtest.h>

#include <chrono>

#include "tests/sim/SimHost.h"

namespace norvane::sim {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Drives the simulated USB backend as a host would: devices are plugged, found by interface class,
// opened by path and reached through register transfers, while faults are switched on and off
// around them. The helper here reduces an enumeration to its paths in order; it needs the
// enumeration to succeed, and an entry whose path cannot be read becomes an empty string. Every
// fixture test starts with its own clock at zero and a backend with nothing plugged, so device
// order and transfer counts start afresh.
std::vector<std::string> paths(SimBackend& b, const platform::Guid& g) {
    std::vector<std::string> out;
    const auto entries = b.enumerate(g);
    for (const auto& e : entries.value()) {
        out.push_back(e.path.value_or(""));
    }
    return out;
}

class BackendTest : public ::testing::Test {
  protected:
    platform::VirtualClock clock;
    // Must stay below the clock: members are built in the order they are declared, and the backend
    // is built from the clock and charges bus time on it.
    SimBackend backend{clock};
};

// An empty bus is not an error: enumeration succeeds with no entries. Opening a path nobody holds
// does fail, with DeviceGone, which callers can tell from the AccessDenied of a device that is
// present but refuses.
TEST_F(BackendTest, NothingPlugged) {
    EXPECT_TRUE(paths(backend, proto::kUsbDeviceInterfaceGuid).empty());
    EXPECT_TRUE(paths(backend, proto::kAudioInterfaceGuid).empty());
    const auto opened = backend.open("\\\\?\\usb#vid_2fc6&pid_6000#x");
    EXPECT_FALSE(opened.ok());
    EXPECT_EQ(opened.failure(), platform::IoFailure::DeviceGone);
}

// The modes are plugged interleaved (audio, boot, boot, audio), so the check covers both the split
// by class and the order kept within each class.
TEST_F(BackendTest, EachModeEnumeratesUnderItsOwnClassInPlugOrder) {
    auto& a = backend.plug(audioConfig());
    auto& b = backend.plug(bootConfig());
    auto cfg = bootConfig();
    cfg.vid = 0x0ea0;
    auto& c = backend.plug(cfg);
    auto cfg2 = audioConfig();
    cfg2.pid = 0xf082;
    auto& d = backend.plug(cfg2);

    const auto usb = paths(backend, proto::kUsbDeviceInterfaceGuid);
    ASSERT_EQ(usb.size(), 2u);
    EXPECT_EQ(usb[0], b.interfacePath());
    EXPECT_EQ(usb[1], c.interfacePath());
    EXPECT_NE(usb[0].find("vid_2fc6&pid_6000"), std::string::npos);
    EXPECT_NE(usb[1].find("vid_0ea0&pid_6000"), std::string::npos);
    // A search from the end limited to position 0 can only match at the start, so this tests for a
    // prefix.
    EXPECT_EQ(usb[0].rfind("\\\\?\\usb#", 0), 0u);
    EXPECT_NE(usb[0].find("#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"), std::string::npos);

    const auto audio = paths(backend, proto::kAudioInterfaceGuid);
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0], a.interfacePath());
    EXPECT_EQ(audio[1], d.interfacePath());
    EXPECT_NE(audio[0].find("vid_2fc6&pid_f080"), std::string::npos);
    EXPECT_NE(audio[1].find("vid_2fc6&pid_f082"), std::string::npos);
    EXPECT_NE(audio[0].find("{50894fa4-9206-4a91-8728-cf6f268f271d}"), std::string::npos);
    // identifiers are lower case only: an upper-case match string never matches
    EXPECT_EQ(audio[0].find("VID_"), std::string::npos);

    EXPECT_TRUE(paths(backend, proto::kVendorPropertySetGuid).empty());
}

// Vendor and product IDs are equal here, so only the path tells the devices apart. Writing 1 and 2
// to the same register number shows that each handle reaches its own chip.
TEST_F(BackendTest, TwoDevicesOfOneIdentityHaveDistinctPaths) {
    auto& a = backend.plug(audioConfig());
    auto& b = backend.plug(audioConfig());
    EXPECT_NE(a.interfacePath(), b.interfacePath());
    Host ha(backend, a);
    Host hb(backend, b);
    ha.writeReg(0x40, 1);
    hb.writeReg(0x40, 2);
    EXPECT_EQ(a.chip().peekRegister(0, 0x40), 1);
    EXPECT_EQ(b.chip().peekRegister(0, 0x40), 2);
}

TEST_F(BackendTest, OpenIsCaseInsensitiveAndGivesOneHandlePerOpen) {
    auto& dev = backend.plug(bootConfig());
    std::string upper = dev.interfacePath();
    for (auto& ch : upper) {
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF, which a signed char can hold.
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    auto h1 = backend.open(dev.interfacePath());
    auto h2 = backend.open(upper);
    ASSERT_TRUE(h1 && h2);
    EXPECT_NE(*h1, *h2);
    EXPECT_EQ(backend.openHandleCount(), 2u);
    backend.close(*h1);
    backend.close(*h2);
    EXPECT_EQ(backend.openHandleCount(), 0u);
}

TEST_F(BackendTest, UnplugKillsHandlesAndHidesTheInterface) {
    auto& dev = backend.plug(audioConfig());
    Host host(backend, dev);
    EXPECT_TRUE(host.writeReg(0x40, 0x11));
    backend.unplug(dev);
    EXPECT_FALSE(dev.plugged());
    EXPECT_TRUE(paths(backend, proto::kAudioInterfaceGuid).empty());
    EXPECT_FALSE(host.readReg(0x40));
    EXPECT_FALSE(host.writeReg(0x40, 0x22));
    EXPECT_FALSE(backend.open(dev.interfacePath()));
    // The refusals above come from the device being gone; none of the requests was counted as
    // malformed.
    EXPECT_EQ(backend.malformedRecords(), 0u);

    // replug: the same path again, old handles stay dead, new ones work; a power cycle
    backend.replug(dev);
    EXPECT_TRUE(dev.plugged());
    EXPECT_EQ(paths(backend, proto::kAudioInterfaceGuid).size(), 1u);
    // The path is the same as before, but a handle belongs to one plugging only, so the old host
    // cannot simply carry on.
    EXPECT_FALSE(host.readReg(0x40));
    Host again(backend, dev);
    // The register held 0x11 before the unplug; reading 0 shows that replugging resets the chip's
    // registers.
    EXPECT_EQ(again.readReg(0x40), 0x00);
}

TEST_F(BackendTest, ReplugEnumeratesLastAndMayChangeIdentity) {
    auto& boot = backend.plug(bootConfig());
    auto& other = backend.plug(bootConfig());
    backend.replug(boot);
    auto usb = paths(backend, proto::kUsbDeviceInterfaceGuid);
    ASSERT_EQ(usb.size(), 2u);
    EXPECT_EQ(usb[0], other.interfacePath());
    EXPECT_EQ(usb[1], boot.interfacePath());

    // after an update the device comes back in audio mode
    backend.replug(boot, UsbIdentity{0x2fc6, 0xf081, DeviceMode::Audio});
    // Only the other device is left in this class, since the replugged one moved to the audio
    // class with its new identity.
    EXPECT_EQ(paths(backend, proto::kUsbDeviceInterfaceGuid).size(), 1u);
    const auto audio = paths(backend, proto::kAudioInterfaceGuid);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_NE(audio[0].find("vid_2fc6&pid_f081&mi_00"), std::string::npos);
    Host host(backend, boot);
    // Registers are banked, so the bank is chosen before the firmware version is read. A matching
    // value also shows that the firmware runs after the change to audio mode.
    host.selectBank(0);
    EXPECT_EQ(host.reg(0xAE), boot.config().firmwareMajor);
}

TEST_F(BackendTest, SerialInAudioModeOnlyAndThePortKeptAcrossModes) {
    auto first = audioConfig();
    first.serialNumber = "SN-A";
    auto second = audioConfig();
    second.serialNumber = "SN-B";
    auto& a = backend.plug(first);
    auto& b = backend.plug(second);
    auto entries = backend.enumerate(proto::kAudioInterfaceGuid).value();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].serial, "SN-A");
    EXPECT_EQ(entries[1].serial, "SN-B");
    EXPECT_NE(entries[0].port, entries[1].port);
    EXPECT_FALSE(entries[0].port.empty());

    // in boot mode (as during an update) the device has no serial string, on the same port
    const std::string portOfA = entries[0].port;
    backend.replug(a, UsbIdentity{0x2fc6, 0x6000, DeviceMode::Boot});
    const auto boot = backend.enumerate(proto::kUsbDeviceInterfaceGuid).value();
    ASSERT_EQ(boot.size(), 1u);
    EXPECT_EQ(boot[0].serial, std::nullopt);
    EXPECT_EQ(boot[0].port, portOfA);

    // Going back to the first identity brings the serial back, but the replugged device now comes
    // last: index 1 is the first device and index 0 the second.
    backend.replug(a, first.identity());
    entries = backend.enumerate(proto::kAudioInterfaceGuid).value();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].serial, "SN-A");
    EXPECT_EQ(entries[1].port, portOfA);
    EXPECT_EQ(b.port(), entries[0].port);
}

TEST_F(BackendTest, TransfersAreCountedPerDeviceAndOverall) {
    auto& a = backend.plug(audioConfig());
    auto& b = backend.plug(bootConfig());
    Host ha(backend, a);
    Host hb(backend, b);
    ha.readReg(1);
    ha.readReg(2);
    hb.readReg(1);
    // Two reads give exactly 2, so opening the handle costs no transfer. The backend's total is
    // the sum over its devices, 2 + 1 = 3.
    EXPECT_EQ(a.transfers(), 2u);
    EXPECT_EQ(b.transfers(), 1u);
    EXPECT_EQ(backend.transfers(), 3u);
    // a stalled request is still a transfer
    EXPECT_FALSE(hb.out(0x99, 0, 0));
    EXPECT_EQ(b.transfers(), 2u);
    EXPECT_EQ(b.chip().stalledRequests(), 1u);
}

TEST_F(BackendTest, FailTheNthTransfer) {
    auto& dev = backend.plug(audioConfig());
    // Transfers are numbered from 1, and the fault covers a run: starting at 3 with a count of 2,
    // transfers 3 and 4 fail and 5 works again.
    dev.faults().failTransferAt = 3;
    dev.faults().failTransferCount = 2;
    Host host(backend, dev);
    EXPECT_TRUE(host.writeReg(0x40, 1));   // 1
    EXPECT_TRUE(host.writeReg(0x40, 2));   // 2
    EXPECT_FALSE(host.writeReg(0x40, 3));  // 3 fails, never reaches the chip
    EXPECT_FALSE(host.readReg(0x40));      // 4 fails
    // Still the value of the second write, as the third was lost on the way.
    EXPECT_EQ(host.readReg(0x40), 2);      // 5
    // Failed transfers are counted as well, but they are no stalls: a stall is a refusal by the
    // chip, which never saw these requests.
    EXPECT_EQ(dev.transfers(), 5u);
    EXPECT_EQ(dev.chip().stalledRequests(), 0u);
}

TEST_F(BackendTest, UnplugAfterNTransfers) {
    auto& dev = backend.plug(bootConfig());
    dev.faults().unplugAfterTransfers = 2;
    Host host(backend, dev);
    EXPECT_TRUE(host.writeReg(0x40, 1));
    EXPECT_TRUE(host.writeReg(0x40, 2));  // the second still succeeds
    EXPECT_FALSE(dev.plugged());
    EXPECT_FALSE(host.readReg(0x40));
    EXPECT_TRUE(paths(backend, proto::kUsbDeviceInterfaceGuid).empty());
    backend.replug(dev);
    Host again(backend, dev);
    EXPECT_TRUE(again.readReg(0x40));
    // The read after the replug is a further transfer past the limit of 2, yet the device stays
    // plugged: the fault fires a single time and is not armed again by a replug.
    EXPECT_TRUE(dev.plugged());  // only once
}

TEST_F(BackendTest, BusTimeIsChargedOnTheClock) {
    EXPECT_EQ(DeviceConfig{}.faults.busTime, 125us);  // one microframe unless told otherwise
    auto& dev = backend.plug(audioConfig());
    Host host(backend, dev);
    host.readReg(0);
    // The configuration used by these tests charges no bus time, unlike the default above. Tests
    // that compare exact clock values rely on this.
    EXPECT_EQ(clock.now(), 0ns);
    dev.faults().busTime = 125us;
    for (int i = 0; i < 8; ++i) {
        host.readReg(0);
    }
    // Eight transfers of 125 us make 1000 us, exactly 1 ms; the read before the change added
    // nothing.
    EXPECT_EQ(clock.now(), 1ms);
}

TEST_F(BackendTest, EnumerationAndOpenFaults) {
    auto& dev = backend.plug(bootConfig());
    backend.setEnumerationFails(true);
    // A failed enumeration has no value at all, which differs from a successful one with an empty
    // list.
    EXPECT_FALSE(backend.enumerate(proto::kUsbDeviceInterfaceGuid).has_value());
    backend.setEnumerationFails(false);

    dev.faults().pathUnreadable = true;
    auto entries = backend.enumerate(proto::kUsbDeviceInterfaceGuid).value();
    // A device with an unreadable path is still listed, with the path missing, so callers must
    // check each entry before using its path.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].path.has_value());
    dev.faults().pathUnreadable = false;

    // Faults are looked up when the operation happens, so they can be changed on a device that is
    // already plugged.
    dev.faults().openFails = true;
    const auto refused = backend.open(dev.interfacePath());
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure(), platform::IoFailure::AccessDenied);
    dev.faults().openFails = false;
    EXPECT_TRUE(backend.open(dev.interfacePath()).ok());
}

TEST_F(BackendTest, UnknownFlashProfileIsRefusedAtPlug) {
    EXPECT_THROW(backend.plug(audioConfig("no-such-part")), std::invalid_argument);
}

}  // namespace
}  // namespace norvane::sim
