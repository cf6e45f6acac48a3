// SPDX-License-Identifier: MIT
#include "device/ChipCommands.h"

#include <array>
#include <vector>

#include "device/ChannelLease.h"
#include "device/Protocol.h"

namespace norvane {
namespace {

using protocol::kVendorIn;
using protocol::kVendorOut;

// Turns register, flash and mailbox operations into vendor control transfers on the USB channel.
// They all go through out and in, and a failed transfer surfaces as a false or busy result. A
// flash read starts the SPI transfer, polls until the chip is ready, then fetches the bytes; a
// flash write is one SPI write or several in a row. Erase and program methods neither send write
// enable nor wait for the flash to finish, so the caller does the first before them and polls
// flashReadStatus after them.
constexpr std::uint16_t kEndsTransaction = 1;
// Index of an SPI write whose flash transaction goes on in the next write; flashPageProgram uses
// it to join head and data.
constexpr std::uint16_t kContinuesTransaction = 0;

std::array<std::uint8_t, 4> instructionWithAddress(std::uint8_t instruction,
                                                   std::uint32_t address) {
    // High byte first, low 24 bits only: address 0x012345 follows the instruction as 01 23 45, and
    // bits 24 and up are dropped.
    return {instruction, static_cast<std::uint8_t>(address >> 16),
            static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

}  // namespace

ChipCommands::ChipCommands(NorvaneUsb& usb, platform::Clock& clock, IspKeys keys)
    : usb_(usb), clock_(clock), keys_(keys) {}

bool ChipCommands::out(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                       std::span<const std::uint8_t> data) {
    // The channel takes one buffer for both directions; a write only reads from it.
    std::vector<std::uint8_t> buffer(data.begin(), data.end());
    // An empty span, as setIspMode passes, becomes a transfer without data bytes.
    return usb_.controlTransfer(kVendorOut, request, value, index, buffer);
}

bool ChipCommands::in(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                      std::span<std::uint8_t> data) {
    return usb_.controlTransfer(kVendorIn, request, value, index, data);
}

bool ChipCommands::writeRegister(std::uint8_t reg, std::uint8_t value) {
    const std::uint8_t byte[1] = {value};
    // The register number travels as the index and the new value as the single data byte.
    return out(protocol::kRegisterWrite, 0, reg, byte);
}

bool ChipCommands::readRegister(std::uint8_t reg, std::uint8_t& result) {
    // The byte lands directly in the caller's variable, so it means something only when this
    // returns true.
    return in(protocol::kRegisterRead, 0, reg, std::span<std::uint8_t>(&result, 1));
}

bool ChipCommands::selectBank(std::uint8_t bank) {
    // Nothing restores the earlier bank, so code that runs after a bank 0 user such as
    // mailboxCommand has to select its own bank again.
    return writeRegister(protocol::reg::kBankSelect, bank);
}

bool ChipCommands::setIspMode(bool enter) {
    const bool ok = enter ? out(protocol::kIspEnter, keys_.enterValue, keys_.enterIndex, {})
                          : out(protocol::kIspLeave, keys_.exitValue, keys_.exitIndex, {});
    // the set-up is written whatever the request's result, and counts in the result
    bool setUp = selectBank(protocol::kIspBank);
    if (enter) {
        // The write stands left of && so that it goes out even when an earlier one failed; the
        // other way round it would be skipped.
        setUp = writeRegister(protocol::reg::kIspSetupA, protocol::isp::kSetupAOnEnter) && setUp;
        setUp = writeRegister(protocol::reg::kIspSetupB, protocol::isp::kSetupBOnEnter) && setUp;
    } else {
        // Leaving rewrites set-up A only; set-up B is not touched on this path.
        setUp = writeRegister(protocol::reg::kIspSetupA, protocol::isp::kSetupAOnLeave) && setUp;
    }
    return ok && setUp;
}

bool ChipCommands::spiWrite(std::uint8_t instruction, std::span<const std::uint8_t> bytes) {
    // Three bytes are just enough for a 24-bit address; more is refused before anything is sent.
    if (bytes.size() > 3) {
        return false;
    }
    std::array<std::uint8_t, 4> data{instruction};
    std::copy(bytes.begin(), bytes.end(), data.begin() + 1);
    // Only the filled part goes out: 1 byte for a write enable, 4 for a sector erase.
    return out(protocol::kSpiWrite, 0, kEndsTransaction,
               std::span<const std::uint8_t>(data.data(), bytes.size() + 1));
}

bool ChipCommands::spiReadStart(std::uint8_t instruction, std::uint16_t count) {
    const std::uint8_t data[1] = {instruction};
    // The value field carries the number of bytes to read; callers fetch that same number with
    // spiReadData once the chip is ready.
    return out(protocol::kSpiReadStart, count, kEndsTransaction, data);
}

bool ChipCommands::spiReadData(std::span<std::uint8_t> result) {
    return in(protocol::kSpiReadData, 0, 0, result);
}

bool ChipCommands::spiReady() {
    std::uint8_t ready = 0;
    // A failed transfer counts as not ready, so the polling loops just try again until their
    // limit.
    return in(protocol::kSpiReady, 0, 0, std::span<std::uint8_t>(&ready, 1)) && ready != 0;
}

bool ChipCommands::flashReadId() {
    // A lost start leaves the previous transfer's bytes in the chip's read buffer: they are
    // not the ID.
    if (!spiReadStart(protocol::spi::kReadId, 3)) {
        return false;
    }
    // bounded poll: a chip that never finishes the SPI transfer leaves the ID unread
    for (int poll = 0; poll < kReadIdPolls && !usb_.deviceGone(); ++poll) {
        if (spiReady()) {
            JedecId id{};
            if (!spiReadData(id)) {
                return false;
            }
            // Stored only after a complete read, so a failure keeps the ID known before.
            jedecId_ = id;
            return true;
        }
    }
    return false;
}

std::uint8_t ChipCommands::flashReadStatus() {
    // Any lost transfer makes the byte unknown (a lost start leaves a stale status in the
    // read buffer): it then counts as busy, as a status that never became ready does.
    constexpr std::uint8_t kUnknown = 0xFF;
    if (!spiReadStart(protocol::spi::kReadStatus, 1)) {
        return kUnknown;
    }
    // There is no sleep here, unlike in flashRead: the wait lasts only as long as the ready
    // requests themselves take.
    for (int poll = 0; poll < kReadStatusPolls && !usb_.deviceGone(); ++poll) {
        if (spiReady()) {
            std::uint8_t status = kUnknown;
            return spiReadData(std::span<std::uint8_t>(&status, 1)) ? status : kUnknown;
        }
    }
    return kUnknown;
}

bool ChipCommands::flashWriteStatus(std::uint8_t value) {
    const std::uint8_t data[1] = {value};
    return spiWrite(protocol::spi::kWriteStatus, data);
}

bool ChipCommands::flashWriteEnable() {
    return spiWrite(protocol::spi::kWriteEnable);
}

bool ChipCommands::flashWriteDisable() {
    return spiWrite(protocol::spi::kWriteDisable);
}

bool ChipCommands::flashChipErase() {
    return spiWrite(protocol::spi::kChipErase);
}

bool ChipCommands::flashSectorErase(std::uint32_t address) {
    const auto command = instructionWithAddress(protocol::spi::kSectorErase, address);
    // spiWrite puts the instruction in front itself, so only the three address bytes are passed
    // on.
    return spiWrite(command[0], std::span<const std::uint8_t>(command).subspan(1));
}

bool ChipCommands::flashRead(std::uint32_t address, std::span<std::uint8_t> result) {
    if (result.empty() || result.size() > 255) {
        return false;
    }
    const auto command = instructionWithAddress(protocol::spi::kRead, address);
    // Uses out directly because spiReadStart sends the instruction alone, with no room for the
    // address.
    if (!out(protocol::kSpiReadStart, static_cast<std::uint16_t>(result.size()), kEndsTransaction,
             command)) {
        return false;
    }
    for (int poll = 0; poll < kFlashReadPolls && !usb_.deviceGone(); ++poll) {
        if (spiReady()) {
            return spiReadData(result);
        }
        // Sleeping after each unready poll stretches the 100 polls to roughly 100 ms or more
        // before the read is given up.
        clock_.sleepMs(1);
    }
    return false;
}

bool ChipCommands::flashPageProgram(std::uint32_t address, std::span<const std::uint8_t> data) {
    // The data is not split at page borders. Flash with 256-byte pages wraps inside the page, so
    // the caller keeps address and size within one: 16 bytes at 0x0001F8 would put the last 8 at
    // 0x000100.
    if (data.empty() || data.size() > 256) {
        return false;
    }
    const bool head = out(protocol::kSpiWrite, 0, kContinuesTransaction,
                          instructionWithAddress(protocol::spi::kPageProgram, address));
    // the data goes whatever the head's result: it ends the flash transaction the head began
    const bool body = out(protocol::kSpiWrite, 0, kEndsTransaction, data);
    return head && body;
}

bool ChipCommands::flashAaiProgram(std::uint32_t address, std::span<const std::uint8_t> data) {
    // The flash takes whole words here, so an odd count is refused before anything is sent.
    if (data.size() < 2 || data.size() > 256 || data.size() % 2 != 0) {
        return false;
    }
    const auto head = instructionWithAddress(protocol::spi::kAaiWordProgram, address);
    // Only the first word carries the address; the flash advances it by itself for the words after
    // it.
    const std::uint8_t first[6] = {head[0], head[1], head[2], head[3], data[0], data[1]};
    bool ok = out(protocol::kSpiWrite, 0, kEndsTransaction, first);
    // With 6 bytes, the transfer above takes data[0] and data[1], and this loop sends two more at
    // k = 2 and k = 4.
    for (std::size_t k = 2; k < data.size(); k += 2) {
        const std::uint8_t word[3] = {protocol::spi::kAaiWordProgram, data[k], data[k + 1]};
        ok = out(protocol::kSpiWrite, 0, kEndsTransaction, word) && ok;
    }
    // No write disable is sent here. Flash parts with this instruction stay in auto-increment mode
    // until they get one, so the caller ends the run with flashWriteDisable.
    return ok;
}

bool ChipCommands::mailboxCommand(std::uint8_t command, std::uint8_t subCommand,
                                  std::uint8_t argument, std::span<std::uint8_t> data) {
    namespace reg = protocol::reg;
    // The limit is 0x100 - 0x93 = 109 bytes; a larger offset would wrap in the 8-bit register
    // number.
    if (data.size() > kMailboxDataCapacity) {
        return false;  // the data registers end at 0xFF
    }
    const bool dataComesBack = (subCommand & 0x01) != 0;
    // a lease of its own: an action that holds the channel already keeps it afterwards
    const ChannelLease channel(usb_);
    // From here on &= collects the results: unlike &&, it still runs its right side after a
    // failure, so no step is skipped.
    bool transfersOk = channel.opened();
    transfersOk &= selectBank(0);
    if (!dataComesBack) {
        for (std::size_t i = 0; i < data.size(); ++i) {
            transfersOk &= writeRegister(static_cast<std::uint8_t>(reg::kMailboxData + i), data[i]);
        }
    }
    transfersOk &= writeRegister(reg::kMailboxSubCommand, subCommand);
    transfersOk &= writeRegister(reg::kMailboxArgument, argument);
    // Written after the data, sub-command and argument, so the command never stands beside
    // parameters of an earlier one. The loop below watches this same register for completion.
    transfersOk &= writeRegister(reg::kMailboxCommand, command);

    // bounded wait for the firmware: about 200 ms at most
    bool completed = false;
    for (int poll = 0; poll < kMailboxPolls && !completed && !usb_.deviceGone(); ++poll) {
        // The sleep comes first, so the firmware has 10 ms before the first look; a failed read
        // just uses up one poll.
        clock_.sleepMs(kMailboxPollMs);
        std::uint8_t state = 0;
        completed = readRegister(reg::kMailboxCommand, state) && state == reg::kMailboxDone;
    }

    if (dataComesBack) {
        // Runs after a timeout too; the bytes are then whatever the registers hold, and the false
        // result tells the caller not to use them.
        for (std::size_t i = 0; i < data.size(); ++i) {
            transfersOk &= readRegister(static_cast<std::uint8_t>(reg::kMailboxData + i), data[i]);
        }
    } else {
        // Clears the command register after a sending command, whether or not it completed; the
        // receiving direction leaves it as it is.
        transfersOk &= writeRegister(reg::kMailboxCommand, 0x00);
    }
    return transfersOk && completed;
}

}  // namespace norvane
