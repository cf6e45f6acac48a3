// SPDX-License-Identifier: MIT
#include "eng/RegisterGrid.h"

#include <span>

#include "device/Protocol.h"
#include "platform/HexText.h"

namespace norvane::eng {

// Reads, steps and writes 8-bit registers through one interface, whether they sit in the chip or
// in an I2C slave. RegisterGrid wraps each operation in a device action that calls the space's
// prepare() before any access, then mirrors what it learns in shadow_. The spaces turn an access
// into a chip command or a one-byte I2C transaction. Keys and bit boxes both end in
// writeAndReadBack, and differ in how the value is found and how long the pause is.
bool ChipRegisterSpace::read(std::uint8_t reg, std::uint8_t& out) {
    return chip_.readRegister(reg, out);
}

bool ChipRegisterSpace::write(std::uint8_t reg, std::uint8_t value) {
    return chip_.writeRegister(reg, value);
}

bool BankRegisterSpace::read(std::uint8_t reg, std::uint8_t& out) {
    return chip_.readRegister(reg, out);
}

bool BankRegisterSpace::write(std::uint8_t reg, std::uint8_t value) {
    return chip_.writeRegister(reg, value);
}

bool ChosenBankRegisterSpace::read(std::uint8_t reg, std::uint8_t& out) {
    return chip_.readRegister(reg, out);
}

bool ChosenBankRegisterSpace::write(std::uint8_t reg, std::uint8_t value) {
    const bool wrote = chip_.writeRegister(reg, value);
    // Later actions start by selecting bank_, so it has to follow a bank write that went through,
    // or the next prepare() would undo the choice. After a failed write the earlier bank stays
    // chosen.
    if (wrote && reg == protocol::reg::kBankSelect) {
        bank_ = value;
    }
    return wrote;
}

bool I2cRegisterSpace::read(std::uint8_t reg, std::uint8_t& out) {
    return master_.i2cReadRegs(address_, reg, std::span<std::uint8_t>(&out, 1));
}

bool I2cRegisterSpace::write(std::uint8_t reg, std::uint8_t value) {
    // The span points at the parameter itself, so it is valid only until this method returns.
    return master_.i2cWriteRegs(address_, reg, std::span<const std::uint8_t>(&value, 1));
}

std::string I2cRegisterSpace::where() const {
    return " of the I2C slave at 0x" + platform::hex2(address_);
}

namespace {

std::string registerText(std::uint8_t reg) {
    return "register 0x" + platform::hex2(reg);
}

}  // namespace

DeviceResult RegisterGrid::readOne(std::uint8_t reg) {
    return hold::runDeviceAction(device_.usb(), device_.guard,
                                 "reading " + registerText(reg) + space_.where(), [&] {
                                     std::uint8_t value = 0;
                                     // A failed prepare() skips the read through the short
                                     // circuit, and the shadow entry keeps its old value in both
                                     // cases.
                                     if (!space_.prepare() || !space_.read(reg, value)) {
                                         return space_.failureWithoutTransferError();
                                     }
                                     shadow_[reg] = value;
                                     return DeviceOutcome::Done;
                                 });
}

GridRead RegisterGrid::readAll(int rows, int columns, const std::function<bool()>& keepGoing,
                               const std::function<void(std::uint8_t reg, bool ok)>& shown) {
    GridRead read;
    read.result = hold::runDeviceAction(
        device_.usb(), device_.guard, "reading the registers" + space_.where(), [&] {
            if (!space_.prepare()) {
                // This flag tells a failed set-up from a failed first register; `failed` stays 0
                // because no register was tried.
                read.notSetUp = true;
                return space_.failureWithoutTransferError();
            }
            // keepGoing() is asked only while registers remain. A stop on request ends the loop
            // without counting a failure, so the result can still be Done.
            for (int n = 0; n < rows * columns && keepGoing(); ++n) {
                // A narrower grid skips the rest of each 16-register row: with 8 columns, n = 10
                // is row 1, column 2, so register 0x12. Rows and columns must be at most 16 for
                // the result to fit a byte without aliasing.
                const auto reg = static_cast<std::uint8_t>(n / columns * kGridSide + n % columns);
                std::uint8_t value = 0;
                const bool ok = space_.read(reg, value);
                if (ok) {
                    shadow_[reg] = value;
                    read.answered.set(reg);
                } else {
                    ++read.failed;
                }
                // Called for failures too, and ahead of the early exit below, so a first register
                // that fails is still drawn.
                shown(reg, ok);
                // Only a failure at the first register ends the read; later ones are counted and
                // the loop goes on.
                if (!ok && n == 0) {
                    read.noAnswer = true;
                    break;
                }
            }
            return read.failed == 0 ? DeviceOutcome::Done : space_.failureWithoutTransferError();
        });
    return read;
}

bool RegisterGrid::keyReadsCellText(GridKey key) const {
    switch (key) {
        case GridKey::Enter:
            return true;
        case GridKey::Insert:
        case GridKey::Delete:
            return rules_.stepFromCellText;
        case GridKey::Other:
            break;
    }
    return false;
}

WriteResult RegisterGrid::key(std::uint8_t reg, GridKey key,
                              std::optional<std::uint8_t> cellValue) {
    if (key == GridKey::Other) {
        return {};
    }
    std::uint8_t start = shadow_[reg];
    if (keyReadsCellText(key)) {
        // The key needs the cell's value but got none: the default result says nothing was sent,
        // and the shadow is untouched.
        if (!cellValue) {
            return {};
        }
        start = *cellValue;
    }
    // Stepping further would wrap 0xFF to 0x00 or the reverse. Enter is not limited, so it can
    // write either value.
    if ((key == GridKey::Insert && start == 0xFF) || (key == GridKey::Delete && start == 0x00)) {
        // at the limit nothing is sent, but the entry keeps what the cell said
        if (!device_.guard.busy()) {
            shadow_[reg] = start;
        }
        return {};
    }
    std::uint8_t value = start;
    if (key == GridKey::Insert) {
        ++value;
    } else if (key == GridKey::Delete) {
        --value;
    }
    return writeAndReadBack(reg, value, rules_.keyPauseMs);
}

WriteResult RegisterGrid::writeBits(std::uint8_t reg, std::uint8_t value) {
    return writeAndReadBack(reg, value, rules_.bitPauseMs);
}

WriteResult RegisterGrid::writeAndReadBack(std::uint8_t reg, std::uint8_t value,
                                           std::uint32_t pauseMs) {
    WriteResult result;
    result.outcome = hold::runDeviceAction(
        device_.usb(), device_.guard, "writing " + registerText(reg) + space_.where(), [&] {
            if (!space_.prepare()) {
                // the write would reach another bank's register (or no slave set up): not sent
                return space_.failureWithoutTransferError();
            }
            // Set before the transfer, so a write that fails still counts as sent, unlike one
            // stopped by the guard or by prepare().
            result.sent = true;
            result.written = value;
            // The entry takes the new value first; a good read-back then replaces it, and a failed
            // one leaves `value` in place.
            shadow_[reg] = value;
            const bool wrote = space_.write(reg, value);
            device_.clock().sleepMs(pauseMs);
            std::uint8_t readBack = 0;
            // The read-back runs even after a failed write, to show what the register really
            // holds. A value that differs from the one written is no failure: writing 0x80 and
            // reading 0x00 is Done, with readBack 0x00.
            result.readBackOk = space_.read(reg, readBack);
            if (result.readBackOk) {
                shadow_[reg] = readBack;
            }
            result.readBack = shadow_[reg];
            return wrote && result.readBackOk ? DeviceOutcome::Done
                                              : space_.failureWithoutTransferError();
        });
    return result;
}

}  // namespace norvane::eng
