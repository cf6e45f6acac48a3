// SPDX-License-Identifier: MIT
// The channel, the chip command set and the I2C master against the simulated chip, on both
// driver paths, on virtual time.

#include <gtest/gtest.h>
#include <optional>

#include <functional>
#include <vector>

#include "device/ChannelLease.h"
#include "device/ChipCommands.h"
#include "device/I2cMaster.h"
#include "device/KnownDevices.h"
#include "device/NorvaneUsb.h"
#include "device/Protocol.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"

namespace norvane {
namespace {

// One way to reach the chip: the mode and product id to simulate, and a name that becomes part of
// the test's name.
struct PathCase {
    const char* name;
    sim::DeviceMode mode;
    std::uint16_t pid;
};

// Builds the whole stack on one virtual clock, so waits advance simulated time. The order of the
// members matters: each one built on another comes after it, and the lease ends before the channel
// it refers to.
class SimulatedChipTest : public ::testing::TestWithParam<PathCase> {
  protected:
    platform::VirtualClock clock;
    sim::SimBackend backend{clock};
    NorvaneUsb usb{backend};
    ChipCommands chip{usb, clock};
    std::optional<ChannelLease> channel;
    I2cMaster i2c{chip};
    // Points at a device the backend holds; null until plug() runs, and moved on to the newest
    // device by each further plug().
    sim::SimDevice* device = nullptr;

    // Plugs a device in the mode of the current parameter, finds it and leaves its channel open
    // under a lease. Faults are part of the configuration, so they are already in force during the
    // search and the open.
    void plug(const std::string& profile = "c2-256", sim::Faults faults = {}) {
        sim::DeviceConfig config;
        config.mode = GetParam().mode;
        config.pid = GetParam().pid;
        config.flashProfile = profile;
        config.faults = faults;
        config.firmwareMajor = 2;
        config.firmwareMinor = 10;
        device = &backend.plug(config);
        ASSERT_TRUE(findFirstDevice(usb));
        // emplace ends a lease left from an earlier plug() before it takes the new one, so tests
        // can call plug() repeatedly.
        channel.emplace(usb);
        ASSERT_TRUE(channel->opened());
    }

    void TearDown() override {
        // Applies to all tests of the fixture: a record the simulator could not accept fails the
        // test even if its own checks passed.
        EXPECT_EQ(backend.malformedRecords(), 0u) << backend.lastMalformed();
    }
};

TEST_P(SimulatedChipTest, FoundOnItsOwnPathAndProbed) {
    plug();
    const auto expected =
        GetParam().mode == sim::DeviceMode::Audio ? AccessPath::AudioDriver : AccessPath::IspDriver;
    // findFirstDevice has chosen the access path by itself; plug() never sets one.
    EXPECT_EQ(usb.getAccessPath(), expected);
    EXPECT_EQ(usb.devicePath(), device->interfacePath());
    EXPECT_TRUE(usb.probeDevice());
    backend.unplug(*device);
    EXPECT_FALSE(usb.checkPresence());
    EXPECT_FALSE(usb.probeDevice());
}

TEST_P(SimulatedChipTest, RegistersAndBanks) {
    plug();
    ASSERT_TRUE(chip.selectBank(5));
    ASSERT_TRUE(chip.writeRegister(0x20, 0xAB));
    ASSERT_TRUE(chip.selectBank(6));
    ASSERT_TRUE(chip.writeRegister(0x20, 0xCD));
    std::uint8_t value = 0;
    ASSERT_TRUE(chip.selectBank(5));
    ASSERT_TRUE(chip.readRegister(0x20, value));
    EXPECT_EQ(value, 0xAB);
    // Register 0x00 reads back the number of the selected bank, here 5.
    ASSERT_TRUE(chip.readRegister(0x00, value));
    EXPECT_EQ(value, 5);
    // peekRegister is given the bank, so it can look into bank 6 while bank 5 is selected. It
    // shows that the two writes to 0x20 landed in different places.
    EXPECT_EQ(device->chip().peekRegister(6, 0x20), 0xCD);
}

TEST_P(SimulatedChipTest, FirmwareVersionOnlyWhenFirmwareRuns) {
    plug();
    // Starting from 0xFF makes the zeros expected in boot mode meaningful: they must have come
    // from the chip.
    std::uint8_t major = 0xFF;
    std::uint8_t minor = 0xFF;
    ASSERT_TRUE(chip.selectBank(0));
    ASSERT_TRUE(chip.readRegister(0xAE, major));
    ASSERT_TRUE(chip.readRegister(0xAF, minor));
    if (GetParam().mode == sim::DeviceMode::Audio) {
        EXPECT_EQ(major, 2);
        EXPECT_EQ(minor, 10);
    } else {
        EXPECT_EQ(major, 0);
        EXPECT_EQ(minor, 0);
    }
}

TEST_P(SimulatedChipTest, IspModeGatesTheFlashAndSetsUpBank13) {
    plug();
    EXPECT_FALSE(chip.flashReadId()) << "SPI pass-through answered outside ISP mode";
    ASSERT_TRUE(chip.setIspMode(true));
    EXPECT_TRUE(device->chip().ispMode());
    // Entering ISP mode also writes registers in bank 13. Leaving it takes 0x07 back from 0x10 to
    // 0x00, so the switch is more than a flag in the chip.
    EXPECT_EQ(device->chip().peekRegister(13, 0x07), 0x10);
    EXPECT_EQ(device->chip().peekRegister(13, 0x01), 0x03);
    ASSERT_TRUE(chip.setIspMode(false));
    EXPECT_FALSE(device->chip().ispMode());
    EXPECT_EQ(device->chip().peekRegister(13, 0x07), 0x00);
}

TEST_P(SimulatedChipTest, WrongIspKeysAreRefused) {
    plug();
    auto keys = chip.ispKeys();
    // XOR with a value other than zero always gives a different key. Only the copy handed to the
    // second command object changes; both objects use the same channel.
    keys.enterValue ^= 0x0101;
    ChipCommands wrong(usb, clock, keys);
    EXPECT_FALSE(wrong.setIspMode(true));
    EXPECT_FALSE(device->chip().ispMode());
}

TEST_P(SimulatedChipTest, JedecIdOfEveryProfile) {
    const std::vector<std::pair<std::string, JedecId>> profiles = {
        {"c2-256", {0xC2, 0x20, 0x12}},
        {"c2-32", {0xC2, 0x22, 0x12}},
        {"ef-256", {0xEF, 0x40, 0x14}},
        {"bf-aai", {0xBF, 0x25, 0x41}},
    };
    for (const auto& [profile, id] : profiles) {
        plug(profile);
        ASSERT_TRUE(chip.setIspMode(true));
        ASSERT_TRUE(chip.flashReadId()) << profile;
        EXPECT_EQ(chip.jedecId(), id) << profile;
        // The forced close ends the lease still kept in channel, so no handle is open when the
        // device is unplugged and the next profile is plugged in.
        usb.closeDevice();
        backend.unplug(*device);
    }
}

// Waits on virtual time until the flash's busy bit clears.
bool waitReady(ChipCommands& chip, platform::VirtualClock& clock) {
    // Gives up after 1000 polls 10 ms apart, which is 10 s of virtual time. A failed status read
    // returns 0xFF, whose bit 0 is set, so it counts as busy and cannot pass for ready.
    for (int i = 0; i < 1000; ++i) {
        if ((chip.flashReadStatus() & 0x01) == 0) {
            return true;
        }
        clock.sleepMs(10);
    }
    return false;
}

TEST_P(SimulatedChipTest, EraseProgramAndReadBack) {
    plug("c2-256");
    ASSERT_TRUE(chip.setIspMode(true));
    std::vector<std::uint8_t> page(256);
    for (std::size_t i = 0; i < page.size(); ++i) {
        page[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    }
    // protected at power-up: programming changes nothing
    ASSERT_TRUE(chip.flashWriteEnable());
    // The call succeeds although the flash ignores the data. Its result covers the transfer alone,
    // so only reading back tells whether something was programmed.
    ASSERT_TRUE(chip.flashPageProgram(0x1000, page));
    ASSERT_TRUE(waitReady(chip, clock));
    std::vector<std::uint8_t> block(64);
    ASSERT_TRUE(chip.flashRead(0x1000, block));
    EXPECT_NE(block[0], page[0]);

    // Flash parts drop the write enable once a write or erase is done, so it is sent anew before
    // the status write, the erase and the program. Status 0x00 lifts the protection, and the erase
    // has to come before programming, which can only turn ones into zeros.
    ASSERT_TRUE(chip.flashWriteEnable());
    ASSERT_TRUE(chip.flashWriteStatus(0x00));
    ASSERT_TRUE(waitReady(chip, clock));
    ASSERT_TRUE(chip.flashWriteEnable());
    ASSERT_TRUE(chip.flashSectorErase(0x1000));
    ASSERT_TRUE(waitReady(chip, clock));
    ASSERT_TRUE(chip.flashWriteEnable());
    ASSERT_TRUE(chip.flashPageProgram(0x1000, page));
    ASSERT_TRUE(waitReady(chip, clock));
    // Reads go in blocks of 64 bytes, so four of them, at offsets 0, 64, 128 and 192, cover the
    // page.
    for (std::uint32_t at = 0; at < 256; at += 64) {
        ASSERT_TRUE(chip.flashRead(0x1000 + at, block));
        EXPECT_TRUE(std::equal(block.begin(), block.end(), page.begin() + at)) << at;
    }
}

TEST_P(SimulatedChipTest, AaiProgramOnTheAaiPart) {
    plug("bf-aai");
    ASSERT_TRUE(chip.setIspMode(true));
    ASSERT_TRUE(chip.flashWriteEnable());
    ASSERT_TRUE(chip.flashWriteStatus(0x00));
    ASSERT_TRUE(waitReady(chip, clock));
    ASSERT_TRUE(chip.flashWriteEnable());
    ASSERT_TRUE(chip.flashChipErase());
    ASSERT_TRUE(waitReady(chip, clock));
    std::vector<std::uint8_t> data(256);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(255 - i);
    }
    ASSERT_TRUE(chip.flashWriteEnable());
    ASSERT_TRUE(chip.flashAaiProgram(0x2000, data));
    // On parts with auto address increment, the write disable is what ends the programming
    // sequence. It is sent before the final wait and the read.
    ASSERT_TRUE(chip.flashWriteDisable());
    ASSERT_TRUE(waitReady(chip, clock));
    std::vector<std::uint8_t> block(64);
    // The last 64 of the 256 bytes are compared, which shows that the address kept advancing
    // through the whole run.
    ASSERT_TRUE(chip.flashRead(0x2000 + 192, block));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), data.begin() + 192));
}

TEST_P(SimulatedChipTest, StatusNeverReadyReadsAsBusy) {
    sim::Faults faults;
    faults.spiNeverReady = true;
    plug("c2-256", faults);
    ASSERT_TRUE(chip.setIspMode(true));
    // A status that cannot be read is returned as 0xFF, so code that polls the busy bit goes on
    // waiting.
    EXPECT_EQ(chip.flashReadStatus(), 0xFF);
    EXPECT_FALSE(chip.flashReadId());
}

TEST_P(SimulatedChipTest, MailboxParameterRecordRoundTrip) {
    plug();
    // The mailbox command works from a closed channel: it opens the channel for itself and, as the
    // last check shows, leaves it closed again whether or not the firmware answered.
    usb.closeDevice();
    std::vector<std::uint8_t> record = {0x12, 0x34, 0x56, 0x78};
    const bool wrote = chip.mailboxCommand(0x10, 0x20, 0x00, record);
    std::vector<std::uint8_t> back(4, 0);
    const bool read = chip.mailboxCommand(0x10, 0x21, 0x00, back);
    if (GetParam().mode == sim::DeviceMode::Audio) {
        EXPECT_TRUE(wrote);
        EXPECT_TRUE(read);
        EXPECT_EQ(back, record);
    } else {
        // no firmware runs in boot mode: the mailbox is never answered, and that is reported
        EXPECT_FALSE(wrote);
        EXPECT_FALSE(read);
    }
    EXPECT_FALSE(usb.isOpen());
}

TEST_P(SimulatedChipTest, SilentFirmwareIsAFailure) {
    sim::Faults faults;
    faults.mailboxSilent = true;
    plug("c2-256", faults);
    usb.closeDevice();
    std::vector<std::uint8_t> record(4, 0);
    const auto before = clock.now();
    EXPECT_FALSE(chip.mailboxCommand(0x10, 0x21, 0x00, record));
    // The command waits at least 200 ms before it reports failure. That time passes on the virtual
    // clock, so the test does not really wait.
    EXPECT_GE(clock.now() - before, std::chrono::milliseconds(200));
}

TEST_P(SimulatedChipTest, I2cRegisterRoundTripAndAbsentSlave) {
    plug();
    ASSERT_TRUE(i2c.i2cInit());
    const std::vector<std::uint8_t> data = {0x11, 0x22, 0x33};
    ASSERT_TRUE(i2c.i2cWriteRegs(0x20, 0x40, data));
    std::vector<std::uint8_t> back(3);
    ASSERT_TRUE(i2c.i2cReadRegs(0x20, 0x40, back));
    EXPECT_EQ(back, data);
    // Nothing answers at address 0x44, and both directions have to report that instead of
    // returning made-up data.
    EXPECT_FALSE(i2c.i2cWriteRegs(0x44, 0x00, data));
    std::vector<std::uint8_t> none(1);
    EXPECT_FALSE(i2c.i2cReadRegs(0x44, 0x00, none));
}

TEST_P(SimulatedChipTest, FailedTransferIsReportedNotHidden) {
    plug();
    sim::Faults& faults = device->faults();
    // The fault names an absolute transfer number. Plugging and probing have already used some, so
    // it is set from the current count: + 1 would be the first write, + 2 is the second. The third
    // write goes through again.
    faults.failTransferAt = device->transfers() + 2;
    EXPECT_TRUE(chip.writeRegister(0x30, 1));
    EXPECT_FALSE(chip.writeRegister(0x30, 2));
    EXPECT_TRUE(chip.writeRegister(0x30, 3));
}

// The channel keeps the cause of the last failure with the transfer that met it.
TEST_P(SimulatedChipTest, AFailedTransferKeepsItsCauseAndRequest) {
    using platform::IoFailure;
    // The lambdas capture by reference and run after plug(), so they act on the device of their
    // own case, although device is still null when the table is built.
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::function<bool()> transfer;
        IoFailure cause;
        std::uint8_t request;
        std::uint16_t index;
    } cases[] = {
        {"lost on the bus", [&] { device->faults().failTransferAt = device->transfers() + 1; },
         [&] {
             std::uint8_t b = 0;
             return chip.readRegister(0xAE, b);
         },
         IoFailure::Timeout, 0x91, 0xAE},
        {"stalled by the chip", [] {}, [&] { return chip.spiReady(); }, IoFailure::Stall, 0x83, 0},
        {"unplugged", [&] { backend.unplug(*device); }, [&] { return chip.writeRegister(0x40, 1); },
         IoFailure::DeviceGone, 0x90, 0x40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plug();
        c.arrange();
        // Clears what finding and opening may have recorded, so the failure checked below can only
        // come from the transfer of this case.
        usb.clearFailure();
        EXPECT_FALSE(c.transfer());
        ASSERT_TRUE(usb.lastFailure());
        EXPECT_EQ(usb.lastFailure()->cause, c.cause);
        EXPECT_FALSE(usb.lastFailure()->opening);
        EXPECT_EQ(usb.lastFailure()->request, c.request);
        // For register access the index is the register number, 0xAE for the read and 0x40 for the
        // write; the request tells the two apart.
        EXPECT_EQ(usb.lastFailure()->index, c.index);
        EXPECT_EQ(usb.deviceGone(), c.cause == IoFailure::DeviceGone);
        usb.closeDevice();
    }
}

TEST_P(SimulatedChipTest, AnOpenThatIsRefusedIsTheCauseOfWhatFollows) {
    plug();
    usb.closeDevice();
    device->faults().openFails = true;
    channel.emplace(usb);
    EXPECT_FALSE(channel->opened());
    EXPECT_EQ(channel->openFailure(), platform::IoFailure::AccessDenied);
    ASSERT_TRUE(usb.lastFailure());
    EXPECT_TRUE(usb.lastFailure()->opening);
    EXPECT_EQ(usb.lastFailure()->cause, platform::IoFailure::AccessDenied);
    std::uint8_t b = 0;
    EXPECT_FALSE(chip.readRegister(0xAE, b));
    // A transfer without a handle replaces the record of the failed open with its own: opening is
    // now false and the request is that of the read, while the cause is carried over from the
    // open.
    EXPECT_FALSE(usb.lastFailure()->opening);
    EXPECT_EQ(usb.lastFailure()->cause, platform::IoFailure::AccessDenied);
    EXPECT_EQ(usb.lastFailure()->request, 0x91);

    // gone: the open says so, and the device counts as gone until an open succeeds
    device->faults().openFails = false;
    backend.unplug(*device);
    channel.emplace(usb);
    EXPECT_FALSE(channel->opened());
    EXPECT_EQ(usb.lastFailure()->cause, platform::IoFailure::DeviceGone);
    EXPECT_TRUE(usb.deviceGone());
    backend.replug(*device);
    ASSERT_TRUE(findFirstDevice(usb));
    channel.emplace(usb);
    EXPECT_TRUE(channel->opened());
    EXPECT_FALSE(usb.deviceGone());
}

// Runs each test once per driver path. The generator uses the case name as a suffix, and
// GoogleTest needs such names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(BothPaths, SimulatedChipTest,
                         ::testing::Values(PathCase{"audio", sim::DeviceMode::Audio, 0xf080},
                                           PathCase{"boot", sim::DeviceMode::Boot, 0x6000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvane
