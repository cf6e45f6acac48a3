// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>

#include "device/ChipCommands.h"

namespace norvane {

// The chip's I2C master (bank 14), driven register by register. Slave addresses are in
// 8-bit write form; byte counts are 0 to 255. The transactions expect the channel open and
// bank 14 selected with the master set up by i2cInit.
class I2cMaster {
  public:
    explicit I2cMaster(ChipCommands& chip) : chip_(chip) {}

    // The steps: true when their register transfers went through.
    [[nodiscard]] bool i2cInit();
    [[nodiscard]] bool i2cStart();
    [[nodiscard]] bool i2cStop();
    // Bounded: goes on after kDonePolls reads whether or not the byte finished.
    void i2cWaitDone();
    // True when the byte went out and the slave acknowledged it.
    [[nodiscard]] bool i2cWriteByte(std::uint8_t byte);
    // True when the byte was received (every register transfer went through).
    [[nodiscard]] bool i2cReadByte(bool last, std::uint8_t& out);

    // The transactions: false when an address phase found no acknowledge or a register
    // transfer failed (then received bytes are not known). A NACK on a register, command or
    // data byte is not examined.
    [[nodiscard]] bool i2cWriteRegs(std::uint8_t slave, std::uint8_t reg,
                                    std::span<const std::uint8_t> data);
    [[nodiscard]] bool i2cReadRegs(std::uint8_t slave, std::uint8_t reg,
                                   std::span<std::uint8_t> out);
    [[nodiscard]] bool i2cWriteCmdData(std::uint8_t slave, std::span<const std::uint8_t> command,
                                       std::span<const std::uint8_t> data);
    [[nodiscard]] bool i2cReadCmdData(std::uint8_t slave, std::span<const std::uint8_t> command,
                                      std::span<std::uint8_t> out);

    static constexpr int kAddressAttempts = 10;
    static constexpr int kDonePolls = 20;

  private:
    struct Sent {
        bool transferred;  // every register transfer went through
        bool acknowledged;
    };
    Sent transmit(std::uint8_t byte);
    [[nodiscard]] bool addressPhase(std::uint8_t addressByte);
    // True when every byte's transfers went through (acknowledged or not).
    [[nodiscard]] bool sendBytes(std::span<const std::uint8_t> bytes);
    [[nodiscard]] bool receiveBytes(std::span<std::uint8_t> out);

    ChipCommands& chip_;
};

}  // namespace norvane
