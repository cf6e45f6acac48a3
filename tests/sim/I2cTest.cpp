// SPDX-License-Identifier: MIT
// The I2C master behind bank 14 and the bus with its slaves.

#include <gtest/gtest.h>

#include "tests/sim/SimHost.h"

namespace norvane::sim {
namespace {

using namespace testing;

// The host's side of the master registers, step by step as the tool drives them.
class I2cHost {
  public:
    // The Host is kept by reference, so it has to outlive this object.
    explicit I2cHost(Host& host) : host_(host) {}

    // Bank 14 stays selected after this, and the other methods rely on it: they use plain register
    // numbers and do not select a bank again.
    void init() {
        host_.selectBank(14);
        host_.writeReg(0x11, 0x04);
    }
    void start() { host_.writeReg(0x10, 0xC0); }
    void stop() { host_.writeReg(0x10, 0xA0); }
    // Returns the number of the poll that first saw bit 0 set, so a transfer that is done at once
    // gives 1. If all 20 polls find it clear, the result is 21, which the tests read as "never
    // done".
    int waitDone() {
        for (int i = 1; i <= 20; ++i) {
            if (host_.reg(0x10) & 0x01) {
                return i;
            }
        }
        return 21;
    }
    // The transmit command goes to 0x14 before the byte goes to 0x12, because the byte is sent by
    // the write to 0x12. The result is bit 3 alone (clear means acknowledged), so a byte can count
    // as acknowledged even when waitDone gave up.
    bool writeByte(std::uint8_t b) {
        host_.writeReg(0x14, 0x01);
        host_.writeReg(0x12, b);
        lastPolls = waitDone();
        return (host_.reg(0x10) & 0x08) == 0;
    }
    std::uint8_t readByte(bool last) {
        // The last byte is read with 0x90, which the log shows as a NACK ("R00-"). Earlier bytes
        // use 0x80 and are acknowledged, so the slave goes on sending.
        host_.writeReg(0x10, last ? 0x90 : 0x80);
        host_.writeReg(0x14, 0x03);
        lastPolls = waitDone();
        return host_.reg(0x13);
    }
    // Tries up to ten times without a STOP in between, so the second and later STARTs are repeated
    // ones. On success the transaction is left open for the caller to continue and stop. After ten
    // refusals the STOP is sent here.
    bool address(std::uint8_t a) {
        for (int i = 0; i < 10; ++i) {
            start();
            if (writeByte(a)) {
                return true;
            }
        }
        stop();
        return false;
    }
    // Only the address decides the result; the acknowledge of the register number and of the data
    // bytes is not looked at.
    bool writeRegs(std::uint8_t slave, std::uint8_t reg, const Bytes& data) {
        if (!address(slave)) {
            return false;
        }
        writeByte(reg);
        for (auto b : data) {
            writeByte(b);
        }
        stop();
        return true;
    }
    std::optional<Bytes> readRegs(std::uint8_t slave, std::uint8_t reg, std::size_t n) {
        if (!address(slave)) {
            return std::nullopt;
        }
        writeByte(reg);
        // The register number has been written to set the slave's pointer. Addressing again with
        // bit 0 set, without a STOP, turns the same transaction round for reading: 0x20 becomes
        // 0x21.
        if (!address(slave | 1)) {
            return std::nullopt;
        }
        Bytes out;
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(readByte(i + 1 == n));
        }
        stop();
        return out;
    }

    // Overwritten by every writeByte and readByte, so after a whole transfer it tells only about
    // the last byte.
    int lastPolls = 0;

  private:
    Host& host_;
};

class I2cTest : public ::testing::Test {
  protected:
    void plug(DeviceConfig cfg = audioConfig()) {
        dev = &backend.plug(cfg);
        host = std::make_unique<Host>(backend, *dev);
        i2c = std::make_unique<I2cHost>(*host);
        i2c->init();
    }
    std::string log() { return formatI2cLog(dev->chip().i2c().log()); }

    // The order of these members matters: the backend is built on the clock, and on destruction
    // the host closes its handle while the backend still exists.
    platform::VirtualClock clock;
    SimBackend backend{clock};
    SimDevice* dev = nullptr;
    std::unique_ptr<Host> host;
    std::unique_ptr<I2cHost> i2c;
};

TEST_F(I2cTest, WriteThenReadSlaveRegisters) {
    plug();
    ASSERT_TRUE(i2c->writeRegs(0x20, 0x05, {0xA1, 0xB2, 0xC3}));
    EXPECT_EQ(log(), "S W20+ W05+ WA1+ WB2+ WC3+ P");
    const auto& regs = dev->chip().i2c().slave(0x20)->registers;
    EXPECT_EQ(regs[5], 0xA1);
    EXPECT_EQ(regs[7], 0xC3);

    dev->chip().i2c().clearLog();
    // Four bytes are read although three were written, so the last one shows register 8 with its
    // initial zero.
    EXPECT_EQ(i2c->readRegs(0x20, 0x05, 4), (Bytes{0xA1, 0xB2, 0xC3, 0x00}));
    EXPECT_EQ(log(), "S W20+ W05+ Sr W21+ RA1+ RB2+ RC3+ R00- P");
    EXPECT_EQ(i2c->lastPolls, 1);
    EXPECT_EQ(dev->chip().stalledRequests(), 0u);
}

TEST_F(I2cTest, RegisterPointerWrapsAt256) {
    plug();
    // Two bytes from 0xFF on: the first lands in register 0xFF, the second in register 0x00.
    ASSERT_TRUE(i2c->writeRegs(0x20, 0xFF, {0x11, 0x22}));
    const auto& regs = dev->chip().i2c().slave(0x20)->registers;
    EXPECT_EQ(regs[0xFF], 0x11);
    EXPECT_EQ(regs[0x00], 0x22);
}

TEST_F(I2cTest, AbsentAddressNeverAcknowledges) {
    plug();
    EXPECT_FALSE(i2c->writeRegs(0x40, 0x00, {0x01}));
    std::string expected;
    for (int i = 0; i < 10; ++i) {
        expected += "S W40- ";
    }
    expected += "P";
    // the first START is a plain one, the nine after it repeated ones
    std::string got = log();
    for (std::size_t pos; (pos = got.find("Sr")) != std::string::npos;) {
        got.replace(pos, 2, "S");
    }
    EXPECT_EQ(got, expected);
    // Entries 0 and 1 are the first START and its address byte, so entry 2 is the second START.
    EXPECT_EQ(dev->chip().i2c().log()[2].repeated, true);
    EXPECT_EQ(host->reg(0x10), 0x09);  // done, NACK
}

TEST_F(I2cTest, SlaveAcknowledgingOnTheThirdAttempt) {
    auto cfg = audioConfig();
    cfg.i2cSlaves = {I2cSlaveConfig{.address = 0x20, .ackOnAttempt = 3}};
    plug(cfg);
    EXPECT_EQ(i2c->readRegs(0x20, 0x00, 1), (Bytes{0x00}));
    // The first two address bytes are refused and the third accepted. The read address 0x21 is
    // then acknowledged at once, since the count runs on within the transaction.
    EXPECT_EQ(log(), "S W20- Sr W20- Sr W20+ W00+ Sr W21+ R00- P");
    // every transaction starts counting afresh after its STOP
    dev->chip().i2c().clearLog();
    EXPECT_TRUE(i2c->writeRegs(0x20, 0x01, {0x77}));
    EXPECT_EQ(log(), "S W20- Sr W20- Sr W20+ W01+ W77+ P");
}

TEST_F(I2cTest, SlaveThatNeverAcknowledges) {
    auto cfg = audioConfig();
    cfg.i2cSlaves = {I2cSlaveConfig{.address = 0x20, .neverAck = true}};
    plug(cfg);
    EXPECT_FALSE(i2c->writeRegs(0x20, 0x00, {1}));
    EXPECT_EQ(dev->chip().i2c().log().size(), 21u);  // 10 x (START, address), STOP
}

TEST_F(I2cTest, NeverAckFaultSilencesEverySlave) {
    plug();
    // The fault is switched while the device is plugged in, and clearing it lets the same slave
    // answer again.
    dev->faults().i2cNeverAck = true;
    EXPECT_FALSE(i2c->readRegs(0x20, 0, 1));
    dev->faults().i2cNeverAck = false;
    EXPECT_TRUE(i2c->readRegs(0x20, 0, 1));
}

TEST_F(I2cTest, DoneBitNeverSet) {
    plug();
    dev->faults().i2cDoneNeverSet = true;
    EXPECT_TRUE(i2c->writeRegs(0x20, 0x10, {0x42}));  // the acknowledge still shows
    EXPECT_EQ(i2c->lastPolls, 21);
    EXPECT_EQ(dev->chip().i2c().slave(0x20)->registers[0x10], 0x42);
}

TEST_F(I2cTest, DoneAfterSomeStatusReads) {
    plug();
    dev->faults().i2cNotDonePolls = 4;
    EXPECT_TRUE(i2c->writeRegs(0x20, 0x10, {0x42}));
    // Four polls see the bit clear and the fifth sees it set. This is the count for the last byte,
    // so the delay applies to more than the first one.
    EXPECT_EQ(i2c->lastPolls, 5);
}

TEST_F(I2cTest, SecondSlaveAndAddressesWithBit0) {
    auto cfg = audioConfig();
    I2cSlaveConfig second{.address = 0x90};
    second.registers[3] = 0x33;
    cfg.i2cSlaves.push_back(second);
    plug(cfg);
    EXPECT_EQ(i2c->readRegs(0x90, 3, 1), (Bytes{0x33}));
    // The same register number on the other slave still reads zero, so the two do not share
    // registers.
    EXPECT_EQ(i2c->readRegs(0x20, 3, 1), (Bytes{0x00}));
}

TEST_F(I2cTest, TransmitNeedsTheCommandBeforeTheByte) {
    plug();
    // the byte written before the transmit command is not sent
    i2c->start();
    host->writeReg(0x12, 0x20);
    host->writeReg(0x14, 0x01);
    EXPECT_EQ(log(), "S");
    EXPECT_EQ(host->reg(0x10) & 0x01, 0);
    host->writeReg(0x12, 0x20);
    EXPECT_EQ(log(), "S W20+");
    // Done is set and bit 3 is clear, so the byte was acknowledged.
    EXPECT_EQ(host->reg(0x10), 0x01);
}

TEST_F(I2cTest, OtherBanksDoNotDriveTheMaster) {
    plug();
    // The writes below would address slave 0x20 if bank 14 were selected.
    host->selectBank(0);
    host->writeReg(0x10, 0xC0);
    host->writeReg(0x14, 0x01);
    host->writeReg(0x12, 0x20);
    EXPECT_TRUE(dev->chip().i2c().log().empty());
}

TEST(I2cBusUnit, ReadsWithoutAnAddressedSlaveGiveFF) {
    I2cBus bus({I2cSlaveConfig{}});
    EXPECT_EQ(bus.read(true), 0xFF);
    bus.start();
    EXPECT_FALSE(bus.write(0x30));
    EXPECT_EQ(bus.read(false), 0xFF);
    EXPECT_FALSE(bus.write(0x00));  // after a NACKed address nothing acknowledges
    bus.stop();
    // The argument of read is the master's acknowledge: true is logged as "+", false as "-".
    // Refused bytes are logged too.
    EXPECT_EQ(formatI2cLog(bus.log()), "RFF+ S W30- RFF- W00- P");
}

}  // namespace
}  // namespace norvane::sim
