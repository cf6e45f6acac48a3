// SPDX-License-Identifier: MIT
#pragma once

// Constants shared by the device channel and the simulated chip: the chip's vendor
// requests, registers and flash instructions. The driver-level constants (interface classes,
// I/O control codes, record layouts) live in platform/WireProtocol.h, which the backends use
// too; they are available here under the same names.

#include <cstddef>
#include <cstdint>

#include "platform/Guid.h"
#include "platform/WireProtocol.h"

namespace norvane::protocol {

// requestType values of the chip's vendor requests (vendor, recipient "other").
inline constexpr std::uint8_t kVendorOut = 0x43;
inline constexpr std::uint8_t kVendorIn = 0xC3;
inline constexpr std::uint8_t kDirectionIn = 0x80;  // bit 7 of requestType

enum Request : std::uint8_t {
    kSpiWrite = 0x80,
    kSpiReadStart = 0x81,
    kSpiReadData = 0x82,
    kSpiReady = 0x83,
    kIspEnter = 0x84,
    kIspLeave = 0x85,
    kRegisterWrite = 0x90,
    kRegisterRead = 0x91,
};

// Chip registers (register 0x00 selects the bank in every bank).
namespace reg {
inline constexpr std::uint8_t kBankSelect = 0x00;
// bank 0
inline constexpr std::uint8_t kMailboxCommand = 0x90;
inline constexpr std::uint8_t kMailboxSubCommand = 0x91;
inline constexpr std::uint8_t kMailboxArgument = 0x92;
inline constexpr std::uint8_t kMailboxData = 0x93;
inline constexpr std::uint8_t kStreamStatus0 = 0xA4;
inline constexpr std::uint8_t kStreamStatus1 = 0xA5;
inline constexpr std::uint8_t kStreamStatus2 = 0xA6;
inline constexpr std::uint8_t kFirmwareMajor = 0xAE;
inline constexpr std::uint8_t kFirmwareMinor = 0xAF;
inline constexpr std::uint8_t kMailboxDone = 0xEE;
// bank 13
inline constexpr std::uint8_t kIspSetupA = 0x07;
inline constexpr std::uint8_t kIspSetupB = 0x01;
// bank 14
inline constexpr std::uint8_t kI2cControl = 0x10;  // write: control; read: status
inline constexpr std::uint8_t kI2cSetup = 0x11;
inline constexpr std::uint8_t kI2cTxData = 0x12;
inline constexpr std::uint8_t kI2cRxData = 0x13;
inline constexpr std::uint8_t kI2cCommand = 0x14;
}  // namespace reg

inline constexpr std::uint8_t kIspBank = 13;
// What the ISP set-up registers of bank 13 are written with on entering and leaving ISP mode.
namespace isp {
inline constexpr std::uint8_t kSetupAOnEnter = 0x10;
inline constexpr std::uint8_t kSetupBOnEnter = 0x03;
inline constexpr std::uint8_t kSetupAOnLeave = 0x00;
}  // namespace isp
inline constexpr std::uint8_t kI2cBank = 14;

namespace i2c {
inline constexpr std::uint8_t kCtlStart = 0xC0;
inline constexpr std::uint8_t kCtlStop = 0xA0;
inline constexpr std::uint8_t kCtlAck = 0x80;
inline constexpr std::uint8_t kCtlNack = 0x90;
inline constexpr std::uint8_t kStatusDone = 0x01;
inline constexpr std::uint8_t kStatusNack = 0x08;
inline constexpr std::uint8_t kSetupValue = 0x04;
inline constexpr std::uint8_t kCmdTransmit = 0x01;
inline constexpr std::uint8_t kCmdReceive = 0x03;
}  // namespace i2c

// SPI NOR flash instructions passed through the chip.
namespace spi {
inline constexpr std::uint8_t kWriteStatus = 0x01;
inline constexpr std::uint8_t kPageProgram = 0x02;
inline constexpr std::uint8_t kRead = 0x03;
inline constexpr std::uint8_t kWriteDisable = 0x04;
inline constexpr std::uint8_t kReadStatus = 0x05;
inline constexpr std::uint8_t kWriteEnable = 0x06;
inline constexpr std::uint8_t kSectorErase = 0x20;
inline constexpr std::uint8_t kReadId = 0x9F;
inline constexpr std::uint8_t kAaiWordProgram = 0xAD;
inline constexpr std::uint8_t kChipErase = 0xC7;
}  // namespace spi

}  // namespace norvane::protocol
