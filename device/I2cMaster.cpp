#include "device/I2cMaster.h"

#include "device/Protocol.h"

namespace norvane {
namespace {
namespace reg = protocol::reg;
namespace i2c = protocol::i2c;
constexpr std::size_t kMaxCount = 255;
}  // namespace

void I2cMaster::i2cInit() {
    chip_.selectBank(protocol::kI2cBank);
    chip_.writeRegister(reg::kI2cSetup, i2c::kSetupValue);
}

void I2cMaster::i2cStart() {
    chip_.writeRegister(reg::kI2cControl, i2c::kCtlStart);
}

void I2cMaster::i2cStop() {
    chip_.writeRegister(reg::kI2cControl, i2c::kCtlStop);
}

void I2cMaster::i2cWaitDone() {
    // bounded poll; after the last read the step goes on as if the byte had finished
    for (int poll = 0; poll < kDonePolls && !chip_.usb().deviceGone(); ++poll) {
        std::uint8_t status = 0;
        chip_.readRegister(reg::kI2cControl, status);
        if (status & i2c::kStatusDone) {
            return;
        }
    }
}

bool I2cMaster::i2cWriteByte(std::uint8_t byte) {
    chip_.writeRegister(reg::kI2cCommand, i2c::kCmdTransmit);
    chip_.writeRegister(reg::kI2cTxData, byte);
    i2cWaitDone();
    // a failed status read leaves the NACK bit set: a byte that cannot be confirmed was not
    // acknowledged
    std::uint8_t status = i2c::kStatusNack;
    chip_.readRegister(reg::kI2cControl, status);
    return (status & i2c::kStatusNack) == 0;
}

bool I2cMaster::i2cReadByte(bool last, std::uint8_t& out) {
    chip_.writeRegister(reg::kI2cControl, last ? i2c::kCtlNack : i2c::kCtlAck);
    chip_.writeRegister(reg::kI2cCommand, i2c::kCmdReceive);
    i2cWaitDone();
    chip_.readRegister(reg::kI2cRxData, out);
    return true;
}

bool I2cMaster::addressPhase(std::uint8_t addressByte) {
    for (int attempt = 0; attempt < kAddressAttempts && !chip_.usb().deviceGone(); ++attempt) {
        i2cStart();
        if (i2cWriteByte(addressByte)) {
            return true;
        }
    }
    i2cStop();
    return false;
}

void I2cMaster::sendBytes(std::span<const std::uint8_t> bytes) {
    for (auto b : bytes) {
        i2cWriteByte(b);  // a NACK on a data byte does not end the transaction
    }
}

void I2cMaster::receiveBytes(std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        i2cReadByte(i + 1 == out.size(), out[i]);
    }
}

bool I2cMaster::i2cWriteRegs(std::uint8_t slave, std::uint8_t reg,
                             std::span<const std::uint8_t> data) {
    if (data.size() > kMaxCount || !addressPhase(slave)) {
        return false;
    }
    i2cWriteByte(reg);
    sendBytes(data);
    i2cStop();
    return true;
}

bool I2cMaster::i2cReadRegs(std::uint8_t slave, std::uint8_t reg, std::span<std::uint8_t> out) {
    if (out.size() > kMaxCount || !addressPhase(slave)) {
        return false;
    }
    i2cWriteByte(reg);
    if (!addressPhase(static_cast<std::uint8_t>(slave | 0x01))) {
        return false;
    }
    receiveBytes(out);
    i2cStop();
    return true;
}

bool I2cMaster::i2cWriteCmdData(std::uint8_t slave, std::span<const std::uint8_t> command,
                                std::span<const std::uint8_t> data) {
    if (command.size() > kMaxCount || data.size() > kMaxCount || !addressPhase(slave)) {
        return false;
    }
    sendBytes(command);
    sendBytes(data);
    i2cStop();
    return true;
}

bool I2cMaster::i2cReadCmdData(std::uint8_t slave, std::span<const std::uint8_t> command,
                               std::span<std::uint8_t> out) {
    if (command.size() > kMaxCount || out.size() > kMaxCount || !addressPhase(slave)) {
        return false;
    }
    sendBytes(command);
    if (!addressPhase(static_cast<std::uint8_t>(slave | 0x01))) {
        return false;
    }
    receiveBytes(out);
    i2cStop();
    return true;
}

}  // namespace norvane
