// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <optional>

#include <string>
#include <vector>

#include "device/ChannelLease.h"
#include "device/I2cMaster.h"
#include "device/Protocol.h"
#include "platform/Clock.h"
#include "tests/device/TransferLog.h"
#include "tests/support/RecordingDeviceIo.h"

namespace norvane {
namespace {

using test::Transfer;

// A scripted I2C master: the slave at `slaveAddress` acknowledges its address from attempt
// `ackOnAttempt` on; received bytes count up from 0xC0. The bus is rebuilt from the
// register writes as a list of events: "S", "P", "W:xx", "R+" (ACK) or "R-" (NACK).
class I2cMasterTest : public ::testing::Test {
  protected:
    test::RecordingDeviceIo io;
    NorvaneUsb usb{io};
    platform::VirtualClock clock;
    ChipCommands chip{usb, clock};
    std::optional<ChannelLease> channel;
    I2cMaster master{chip};

    // In the 8-bit form with the direction bit clear: 0x20 addresses the slave for writing, 0x21
    // for reading.
    std::uint8_t slaveAddress = 0x20;
    // Compared with addressAttempts, which is not reset between transactions. With 3, the first
    // two attempts go unacknowledged and later ones succeed.
    int ackOnAttempt = 1;
    bool slaveAbsent = false;
    int doneAfterReads = 1;  // status reads until the done bit shows; 0: never

    int addressAttempts = 0;
    bool expectAddress = false;   // a START was sent: the next byte is an address
    bool sendingAddress = false;  // the byte on the bus is an address
    int statusReads = 0;
    std::uint8_t lastSent = 0;
    // Runs on across reads within a test, so a second read continues where the first stopped.
    std::uint8_t nextRx = 0xC0;
    std::vector<std::string> bus;

    void SetUp() override {
        io.setInterfaces(protocol::kUsbDeviceInterfaceGuid, {{"\\\\?\\usb#vid_2fc6&pid_6000#1"}});
        io.setResponder([this](const test::IoCall& call, std::span<std::uint8_t> out) {
            if (call.input[10] == 18) {
                return true;
            }
            return answer(test::decodeIsp(call), out);
        });
        usb.setMatchString("vid_2fc6&pid_6000");
        ASSERT_TRUE(usb.findDevice());
        channel.emplace(usb);
        ASSERT_TRUE(channel->opened());
        io.clearCalls();
    }

    // Plays the chip's I2C registers: a write to 0x10 is a bus command, a write to 0x12 puts a
    // byte on the bus, a read of 0x10 returns the status and a read of 0x13 the received byte. The
    // USB transfer itself succeeds every time, so failures in these tests come from the status
    // bits or from a closed channel.
    bool answer(const Transfer& t, std::span<std::uint8_t> out) {
        char text[8];
        if (t.request == 0x90 && t.index == 0x10) {
            switch (t.data[0]) {
                case 0xC0:
                    bus.push_back("S");
                    expectAddress = true;
                    break;
                case 0xA0:
                    bus.push_back("P");
                    break;
                case 0x80:
                    bus.push_back("R+");
                    break;
                case 0x90:
                    bus.push_back("R-");
                    break;
            }
        } else if (t.request == 0x90 && t.index == 0x12) {
            lastSent = t.data[0];
            // Only the first byte after a START is an address. In S, 0x20, 0x05 the 0x20 is
            // checked against the slave, while the 0x05 is data and is acknowledged.
            sendingAddress = expectAddress;
            expectAddress = false;
            std::snprintf(text, sizeof text, "W:%02X", lastSent);
            bus.push_back(text);
            // The done bit is counted afresh for each byte; otherwise a later byte would look
            // finished because of the reads spent on an earlier one.
            statusReads = 0;
        } else if (t.request == 0x90 && t.index == 0x14) {
            statusReads = 0;
        } else if (t.request == 0x91 && t.index == 0x10) {
            ++statusReads;
            std::uint8_t status = 0;
            if (doneAfterReads > 0 && statusReads >= doneAfterReads) {
                status |= 0x01;
            }
            // The mask drops the direction bit, so 0x20 and 0x21 both reach the slave.
            if (sendingAddress && (lastSent & 0xFE) == slaveAddress) {
                // The status is read more than once per byte, first for the done bit and then for
                // the acknowledge. Counting only the first read keeps one address byte from
                // passing as several attempts.
                if (statusReads == 1) {
                    ++addressAttempts;
                }
                if (slaveAbsent || addressAttempts < ackOnAttempt) {
                    // Bit 0x08 means that the acknowledge is missing.
                    status |= 0x08;
                }
            } else if (sendingAddress) {
                status |= 0x08;  // nobody at this address
            }
            out[0] = status;
        } else if (t.request == 0x91 && t.index == 0x13) {
            out[0] = nextRx++;
        }
        return true;
    }

    const std::vector<std::string>& events() const { return bus; }
};

TEST_F(I2cMasterTest, InitSelectsBank14AndSetsUpTheMaster) {
    EXPECT_TRUE(master.i2cInit());
    const auto t = test::decodeAll(io.calls());
    ASSERT_EQ(t.size(), 2u);
    // The bank has to be selected first, since register 0x11 is then written in bank 14.
    EXPECT_TRUE(t[0].isRegisterWrite(0x00, 14));
    EXPECT_TRUE(t[1].isRegisterWrite(0x11, 0x04));
}

TEST_F(I2cMasterTest, WriteByteWritesCommandBeforeDataAndReadsAck) {
    EXPECT_TRUE(master.i2cWriteByte(0x5A));
    const auto t = test::decodeAll(io.calls());
    // A lower bound, because the number of status reads spent waiting is left open. The least is
    // two writes, one read for the done bit and one for the acknowledge.
    ASSERT_GE(t.size(), 4u);
    EXPECT_TRUE(t[0].isRegisterWrite(0x14, 0x01));
    EXPECT_TRUE(t[1].isRegisterWrite(0x12, 0x5A));
    EXPECT_TRUE(t[2].isRegisterRead(0x10));
    EXPECT_TRUE(t.back().isRegisterRead(0x10));
}

TEST_F(I2cMasterTest, AbsentSlaveGetsTenAttemptsThenStop) {
    slaveAbsent = true;
    const std::uint8_t data[2] = {1, 2};
    EXPECT_FALSE(master.i2cWriteRegs(0x20, 0x05, data));
    std::vector<std::string> expected;
    // Each attempt is a new START with the address and no STOP in between. The register number
    // 0x05 never goes out, and a single STOP frees the bus at the end.
    for (int i = 0; i < 10; ++i) {
        expected.push_back("S");
        expected.push_back("W:20");
    }
    expected.push_back("P");
    EXPECT_EQ(events(), expected);
}

TEST_F(I2cMasterTest, SlaveAckingOnThirdAttempt) {
    ackOnAttempt = 3;
    const std::uint8_t data[1] = {0x77};
    EXPECT_TRUE(master.i2cWriteRegs(0x20, 0x05, data));
    // Once the third address is acknowledged, the transaction goes on with the register number and
    // the data, without sending another START.
    EXPECT_EQ(events(), (std::vector<std::string>{"S", "W:20", "S", "W:20", "S", "W:20", "W:05",
                                                  "W:77", "P"}));
}

TEST_F(I2cMasterTest, ReadRegsUsesWriteThenReadAddressAndNacksTheLastByte) {
    std::vector<std::uint8_t> out(4);
    EXPECT_TRUE(master.i2cReadRegs(0x20, 0x10, out));
    // The register number is written first, then a second START turns the bus round with address
    // 0x21. The NACK on the last byte tells the slave to stop sending, so that the master can
    // issue the STOP.
    EXPECT_EQ(events(), (std::vector<std::string>{"S", "W:20", "W:10", "S", "W:21", "R+", "R+",
                                                  "R+", "R-", "P"}));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0xC0, 0xC1, 0xC2, 0xC3}));

    bus.clear();
    std::vector<std::uint8_t> one(1);
    EXPECT_TRUE(master.i2cReadRegs(0x20, 0x10, one));
    // With a single byte the first is also the last, so it gets the NACK straight away.
    EXPECT_EQ(events(), (std::vector<std::string>{"S", "W:20", "W:10", "S", "W:21", "R-", "P"}));
}

TEST_F(I2cMasterTest, ReadWithCountZeroStillAddressesAndStops) {
    std::vector<std::uint8_t> none;
    EXPECT_TRUE(master.i2cReadRegs(0x20, 0x10, none));
    // Both address phases and the STOP still take place, but no byte is clocked in.
    EXPECT_EQ(events(), (std::vector<std::string>{"S", "W:20", "W:10", "S", "W:21", "P"}));
}

TEST_F(I2cMasterTest, WriteCmdDataWithTwoCommandBytesAndNoData) {
    const std::uint8_t cmd[2] = {0xAA, 0xBB};
    EXPECT_TRUE(master.i2cWriteCmdData(0x20, cmd, {}));
    // The command bytes take the place of the register number; with empty data the STOP follows
    // directly.
    EXPECT_EQ(events(), (std::vector<std::string>{"S", "W:20", "W:AA", "W:BB", "P"}));
}

TEST_F(I2cMasterTest, ReadCmdDataSendsCommandsThenReads) {
    const std::uint8_t cmd[1] = {0x42};
    std::vector<std::uint8_t> out(2);
    EXPECT_TRUE(master.i2cReadCmdData(0x20, cmd, out));
    // The same shape as a register read, with the command bytes sent before the second START.
    EXPECT_EQ(events(),
              (std::vector<std::string>{"S", "W:20", "W:42", "S", "W:21", "R+", "R-", "P"}));
}

// The wait is bounded, so a master that never finishes cannot hang the caller; it returns after 20
// reads of the status register.
TEST_F(I2cMasterTest, DoneBitNeverSetStopsAfterTwentyStatusReads) {
    doneAfterReads = 0;
    master.i2cWaitDone();
    const auto t = test::decodeAll(io.calls());
    EXPECT_EQ(t.size(), 20u);
    for (const auto& x : t) {
        EXPECT_TRUE(x.isRegisterRead(0x10));
    }
}

TEST_F(I2cMasterTest, OversizedCountIsRefusedBeforeTheBus) {
    // 256 bytes are too many for either direction, and the refusal comes before a START, so the
    // bus stays idle.
    std::vector<std::uint8_t> big(256);
    EXPECT_FALSE(master.i2cWriteRegs(0x20, 0, big));
    EXPECT_FALSE(master.i2cReadRegs(0x20, 0, big));
    EXPECT_TRUE(io.calls().empty());
}

// The device is closed while the lease object still exists. The caller sees the same false as for
// an absent slave and cannot tell the two apart by the result.
TEST_F(I2cMasterTest, ClosedChannelLooksLikeAMissingAcknowledge) {
    usb.closeDevice();
    const std::uint8_t data[1] = {1};
    EXPECT_FALSE(master.i2cWriteRegs(0x20, 0, data));
}

}  // namespace
}  // namespace norvane
