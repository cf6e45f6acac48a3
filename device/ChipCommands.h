// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "device/IspKeys.h"
#include "device/NorvaneUsb.h"
#include "platform/Clock.h"

namespace norvane {

using JedecId = std::array<std::uint8_t, 3>;  // maker, memory type, capacity

// The chip's vendor command set on top of the channel: registers and banks, ISP mode,
// SPI pass-through to the flash, the standard flash instructions and the firmware mailbox.
// Apart from mailboxCommand, which takes a lease of its own, nothing here opens or closes the
// channel.
class ChipCommands {
  public:
    ChipCommands(NorvaneUsb& usb, platform::Clock& clock, IspKeys keys = configuredIspKeys());

    [[nodiscard]] bool writeRegister(std::uint8_t reg, std::uint8_t value);
    [[nodiscard]] bool readRegister(std::uint8_t reg, std::uint8_t& out);
    [[nodiscard]] bool selectBank(std::uint8_t bank);
    // Enters or leaves ISP mode and writes the bank 13 set-up registers whatever the request's
    // result; true only when the request and every set-up write went through.
    [[nodiscard]] bool setIspMode(bool enter);

    // Instruction followed by 0 to 3 bytes, ending the flash transaction.
    [[nodiscard]] bool spiWrite(std::uint8_t instruction, std::span<const std::uint8_t> bytes = {});
    [[nodiscard]] bool spiReadStart(std::uint8_t instruction, std::uint16_t count);
    [[nodiscard]] bool spiReadData(std::span<std::uint8_t> out);
    [[nodiscard]] bool spiReady();

    [[nodiscard]] bool flashReadId();
    // The status byte; 0xFF (busy) when the chip never reported ready or a transfer failed.
    [[nodiscard]] std::uint8_t flashReadStatus();
    [[nodiscard]] bool flashWriteStatus(std::uint8_t value);
    [[nodiscard]] bool flashWriteEnable();
    [[nodiscard]] bool flashWriteDisable();
    [[nodiscard]] bool flashChipErase();
    [[nodiscard]] bool flashSectorErase(std::uint32_t address);
    // 1 to 255 bytes.
    [[nodiscard]] bool flashRead(std::uint32_t address, std::span<std::uint8_t> out);
    // 1 to 256 bytes; true when both the instruction with its address and the data went
    // through.
    [[nodiscard]] bool flashPageProgram(std::uint32_t address, std::span<const std::uint8_t> data);
    // An even count of 2 to 256 bytes; true when every word's transfer went through.
    [[nodiscard]] bool flashAaiProgram(std::uint32_t address, std::span<const std::uint8_t> data);

    // Runs one firmware mailbox command on a lease of the channel (ChannelLease). `data` is
    // sent when bit 0 of subCommand is clear and filled when it is set. Every step runs in
    // any case; the result is true only when every transfer succeeded and the firmware
    // reported completion (0xEE).
    [[nodiscard]] bool mailboxCommand(std::uint8_t command, std::uint8_t subCommand,
                                      std::uint8_t argument, std::span<std::uint8_t> data);

    const JedecId& jedecId() const { return jedecId_; }
    void setJedecId(const JedecId& id) { jedecId_ = id; }
    const IspKeys& ispKeys() const { return keys_; }
    NorvaneUsb& usb() { return usb_; }
    platform::Clock& clock() { return clock_; }

    static constexpr int kReadIdPolls = 100;
    static constexpr int kReadStatusPolls = 10;
    static constexpr int kFlashReadPolls = 100;
    static constexpr int kMailboxPolls = 20;
    static constexpr std::uint32_t kMailboxPollMs = 10;
    static constexpr std::size_t kMailboxDataCapacity = 0x100 - 0x93;

  private:
    [[nodiscard]] bool out(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                           std::span<const std::uint8_t> data);
    [[nodiscard]] bool in(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                          std::span<std::uint8_t> data);

    NorvaneUsb& usb_;
    platform::Clock& clock_;
    IspKeys keys_;
    JedecId jedecId_{};
};

}  // namespace norvane
