// SPDX-License-Identifier: MIT
#include "device/I2cMaster.h"

#include "device/Protocol.h"

namespace norvane {
namespace {
namespace reg = protocol::reg;
namespace i2c = protocol::i2c;
// Runs I2C transactions through the chip's registers, one control transfer at a time. A
// transaction addresses the slave, moves its bytes, and ends with a STOP; a read addresses the
// slave again in between, with the read bit set. Once the slave has answered, failed transfers are
// collected and do not cut the sequence short, so the bus still gets its STOP.
constexpr std::size_t kMaxCount = 255;
}  // namespace

bool I2cMaster::i2cInit() {
    // The transactions rely on this bank and do not select it themselves, so after any use of
    // another bank it has to be selected again.
    const bool bank = chip_.selectBank(protocol::kI2cBank);
    return chip_.writeRegister(reg::kI2cSetup, i2c::kSetupValue) && bank;
}

bool I2cMaster::i2cStart() {
    return chip_.writeRegister(reg::kI2cControl, i2c::kCtlStart);
}

bool I2cMaster::i2cStop() {
    return chip_.writeRegister(reg::kI2cControl, i2c::kCtlStop);
}

void I2cMaster::i2cWaitDone() {
    // bounded poll; after the last read the step goes on as if the byte had finished
    for (int poll = 0; poll < kDonePolls && !chip_.usb().deviceGone(); ++poll) {
        std::uint8_t status = 0;
        // A failed status read counts as not finished and uses up one poll.
        if (chip_.readRegister(reg::kI2cControl, status) && (status & i2c::kStatusDone)) {
            return;
        }
    }
}

I2cMaster::Sent I2cMaster::transmit(std::uint8_t byte) {
    const bool command = chip_.writeRegister(reg::kI2cCommand, i2c::kCmdTransmit);
    const bool data = chip_.writeRegister(reg::kI2cTxData, byte);
    i2cWaitDone();
    // a failed status read leaves the NACK bit set: a byte that cannot be confirmed was not
    // acknowledged
    std::uint8_t status = i2c::kStatusNack;
    const bool read = chip_.readRegister(reg::kI2cControl, status);
    const bool transferred = command && data && read;
    // The two results stay apart because the address phase needs the acknowledge, while data bytes
    // only need their transfers to succeed.
    return {transferred, transferred && (status & i2c::kStatusNack) == 0};
}

bool I2cMaster::i2cWriteByte(std::uint8_t byte) {
    return transmit(byte).acknowledged;
}

bool I2cMaster::i2cReadByte(bool last, std::uint8_t& out) {
    // The answer to the slave is set before the byte is received; a NACK tells it that no further
    // byte is wanted.
    const bool control = chip_.writeRegister(reg::kI2cControl, last ? i2c::kCtlNack : i2c::kCtlAck);
    const bool command = chip_.writeRegister(reg::kI2cCommand, i2c::kCmdReceive);
    i2cWaitDone();
    // The read stands first so that the byte is fetched even when an earlier write failed.
    return chip_.readRegister(reg::kI2cRxData, out) && control && command;
}

bool I2cMaster::addressPhase(std::uint8_t addressByte) {
    // Each attempt sends a new START, so a slave too busy to acknowledge at first can still answer
    // a later one.
    for (int attempt = 0; attempt < kAddressAttempts && !chip_.usb().deviceGone(); ++attempt) {
        // a START that was lost shows as no acknowledge of the address byte
        if (i2cStart() && i2cWriteByte(addressByte)) {
            return true;
        }
    }
    // The transaction fails in any case; the STOP frees the bus if it can.
    (void)i2cStop();
    return false;
}

bool I2cMaster::sendBytes(std::span<const std::uint8_t> bytes) {
    bool transferred = true;
    for (auto b : bytes) {
        // a NACK on a data byte does not end the transaction
        transferred = transmit(b).transferred && transferred;
    }
    return transferred;
}

bool I2cMaster::receiveBytes(std::span<std::uint8_t> out) {
    bool received = true;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // For 3 bytes the answers are ACK, ACK, NACK, as i + 1 equals the size only at i = 2.
        received = i2cReadByte(i + 1 == out.size(), out[i]) && received;
    }
    return received;
}

bool I2cMaster::i2cWriteRegs(std::uint8_t slave, std::uint8_t reg,
                             std::span<const std::uint8_t> data) {
    // The size is checked first, so an oversized request puts nothing on the bus; a failed address
    // phase has already sent its own STOP.
    if (data.size() > kMaxCount || !addressPhase(slave)) {
        return false;
    }
    const bool regSent = transmit(reg).transferred;
    const bool dataSent = sendBytes(data);
    // i2cStop stands first because && would otherwise skip the STOP after a failed byte.
    return i2cStop() && regSent && dataSent;
}

bool I2cMaster::i2cReadRegs(std::uint8_t slave, std::uint8_t reg, std::span<std::uint8_t> out) {
    if (out.size() > kMaxCount || !addressPhase(slave)) {
        return false;
    }
    const bool sent = transmit(reg).transferred;
    // Bit 0 turns the write address into the read address, 0xA0 into 0xA1. No STOP comes before
    // it, so this is a repeated START within the same transaction.
    if (!addressPhase(static_cast<std::uint8_t>(slave | 0x01))) {
        return false;
    }
    const bool received = receiveBytes(out);
    return i2cStop() && sent && received;
}

bool I2cMaster::i2cWriteCmdData(std::uint8_t slave, std::span<const std::uint8_t> command,
                                std::span<const std::uint8_t> data) {
    if (command.size() > kMaxCount || data.size() > kMaxCount || !addressPhase(slave)) {
        return false;
    }
    const bool commandSent = sendBytes(command);
    // The data follows the command without a new START, so the slave sees one unbroken run of
    // bytes.
    const bool dataSent = sendBytes(data);
    return i2cStop() && commandSent && dataSent;
}

bool I2cMaster::i2cReadCmdData(std::uint8_t slave, std::span<const std::uint8_t> command,
                               std::span<std::uint8_t> out) {
    if (command.size() > kMaxCount || out.size() > kMaxCount || !addressPhase(slave)) {
        return false;
    }
    // A failed command transfer does not stop the read; it only turns the final result false.
    const bool sent = sendBytes(command);
    if (!addressPhase(static_cast<std::uint8_t>(slave | 0x01))) {
        return false;
    }
    const bool received = receiveBytes(out);
    return i2cStop() && sent && received;
}

}  // namespace norvane
