#pragma once

// Wire-level constants shared by the device channel and the simulated chip: interface
// classes, I/O control codes, record layouts and the chip's vendor requests.

#include <cstddef>
#include <cstdint>

#include "platform/Guid.h"

namespace norvane::protocol {

// Interface class of the standard USB device interface (boot mode, ISP driver).
inline constexpr platform::Guid kUsbDeviceInterfaceGuid{
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
// Interface class of the audio driver (audio mode).
inline constexpr platform::Guid kAudioInterfaceGuid{
    0x50894FA4, 0x9206, 0x4A91, {0x87, 0x28, 0xCF, 0x6F, 0x26, 0x8F, 0x27, 0x1D}};
// Kernel-streaming property set through which the audio driver carries vendor requests.
inline constexpr platform::Guid kVendorPropertySetGuid{
    0xF6D7C04D, 0xC5C3, 0x4181, {0x9E, 0xD7, 0x50, 0x4A, 0xBE, 0x0C, 0xDD, 0xFF}};

inline constexpr std::uint32_t kIoctlIspWrite = 0x00222429;  // vendor transfer, host to device
inline constexpr std::uint32_t kIoctlIspRead = 0x0022242E;   // vendor transfer, device to host
inline constexpr std::uint32_t kIoctlKsProperty = 0x002F0003;

inline constexpr std::size_t kIspRecordSize = 24;
inline constexpr std::size_t kKsHeaderSize = 40;
inline constexpr std::size_t kKsTrailerSize = 7;
inline constexpr std::size_t kKsPropertyRequestSize = 24;  // the audio-path probe
inline constexpr std::uint32_t kKsPropertyId = 7;
inline constexpr std::uint32_t kKsTypeGet = 0x1;
inline constexpr std::uint32_t kKsTypeSet = 0x2;
inline constexpr std::uint32_t kKsTypeSetSupport = 0x100;
inline constexpr std::uint8_t kKsMarker = 0x20;  // byte 24 of every audio-path record

// Size of the audio-path record carrying `length` payload bytes.
constexpr std::size_t ksRecordSize(std::uint32_t length) {
    return length == 0 ? kKsHeaderSize + 8 : kKsHeaderSize + length + kKsTrailerSize;
}

// The ISP-path probe: GET_DESCRIPTOR(device), 18 bytes.
inline constexpr std::uint8_t kProbeRequestType = 0x80;
inline constexpr std::uint8_t kProbeRequest = 0x06;
inline constexpr std::uint16_t kProbeValue = 0x0100;
inline constexpr std::uint16_t kProbeIndex = 0x0001;
inline constexpr std::uint16_t kProbeLength = 18;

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
