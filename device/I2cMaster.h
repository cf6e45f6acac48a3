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

    void i2cInit();
    void i2cStart();
    void i2cStop();
    void i2cWaitDone();
    bool i2cWriteByte(std::uint8_t byte);
    bool i2cReadByte(bool last, std::uint8_t& out);

    bool i2cWriteRegs(std::uint8_t slave, std::uint8_t reg, std::span<const std::uint8_t> data);
    bool i2cReadRegs(std::uint8_t slave, std::uint8_t reg, std::span<std::uint8_t> out);
    bool i2cWriteCmdData(std::uint8_t slave, std::span<const std::uint8_t> command,
                         std::span<const std::uint8_t> data);
    bool i2cReadCmdData(std::uint8_t slave, std::span<const std::uint8_t> command,
                        std::span<std::uint8_t> out);

    static constexpr int kAddressAttempts = 10;
    static constexpr int kDonePolls = 20;

  private:
    bool addressPhase(std::uint8_t addressByte);
    void sendBytes(std::span<const std::uint8_t> bytes);
    void receiveBytes(std::span<std::uint8_t> out);

    ChipCommands& chip_;
};

}  // namespace norvane
