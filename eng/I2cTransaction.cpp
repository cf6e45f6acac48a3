// SPDX-License-Identifier: MIT
#include "eng/I2cTransaction.h"

#include <vector>

#include "platform/HexText.h"

namespace norvane::eng {

// Runs single I2C transactions as device actions and words their results. Each action sets the
// master up first and transfers only if that worked, because another action may have selected a
// different bank since the last one. The two kinds of failure become different outcomes, which
// transactionText later turns into a note for the page. Typed bytes come in through byteFromText,
// where the mask keeps the low eight bits of the two-digit value.
std::uint8_t byteFromText(std::string_view text) {
    return static_cast<std::uint8_t>(platform::hexValue(text, 2) & 0xFF);
}

namespace {

std::string slaveText(std::uint8_t address) {
    return "the I2C slave at 0x" + platform::hex2(address);
}

}  // namespace

DeviceResult writeCommandData(DeviceAccess device, std::uint8_t address,
                              std::span<const std::uint8_t> command,
                              std::span<const std::uint8_t> data) {
    return hold::runDeviceAction(
        device.usb(), device.guard, "writing to " + slaveText(address), [&] {
            I2cMaster master(device.chip);
            // a master that was not set up would drive another bank's registers: nothing is
            // sent
            if (!master.i2cInit()) {
                return DeviceOutcome::TransferFailed;
            }
            // The set-up has succeeded by this point, so a false return is reported as a slave
            // that did not answer, not as a failed transfer.
            return master.i2cWriteCmdData(address, command, data) ? DeviceOutcome::Done
                                                                  : DeviceOutcome::NotAcknowledged;
        });
}

DeviceResult readCommandData(DeviceAccess device, std::uint8_t address,
                             std::span<const std::uint8_t> command, std::span<std::uint8_t> out) {
    return hold::runDeviceAction(device.usb(), device.guard, "reading from " + slaveText(address),
                                 [&] {
                                     I2cMaster master(device.chip);
                                     // The bytes arrive in a buffer of the same size as `out`, so
                                     // a transaction that fails part way leaves the caller's data
                                     // as it was.
                                     std::vector<std::uint8_t> buffer(out.size(), 0);
                                     if (!master.i2cInit()) {
                                         return DeviceOutcome::TransferFailed;
                                     }
                                     if (!master.i2cReadCmdData(address, command, buffer)) {
                                         return DeviceOutcome::NotAcknowledged;
                                     }
                                     // Both sizes are equal, so the copy fills `out` exactly; an
                                     // empty `out` copies nothing.
                                     std::copy(buffer.begin(), buffer.end(), out.begin());
                                     return DeviceOutcome::Done;
                                 });
}

namespace {

std::string bytesText(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        // The space goes before each byte except the first, so none trails: bytes 0x12 and 0x05
        // give "12 05", and an empty span gives an empty text.
        if (!text.empty()) {
            text += ' ';
        }
        text += platform::hex2(b);
    }
    return text;
}

}  // namespace

std::string transactionText(TransactionKind kind, const DeviceResult& result, std::uint8_t address,
                            std::span<const std::uint8_t> command,
                            std::span<const std::uint8_t> data) {
    const bool write = kind == TransactionKind::Write;
    const std::string what = write ? "Write" : "Read";
    const std::string slave = "the slave at 0x" + platform::hex2(address);
    switch (result.outcome) {
        case DeviceOutcome::Done:
            // A write's note lists the data bytes, a read's note gives just their count.
            return write ? what + ": sent to " + slave + " (command " + bytesText(command) +
                               ", data " + bytesText(data) + ")"
                         : what + ": " + std::to_string(data.size()) +
                               (data.size() == 1 ? " data byte from " : " data bytes from ") +
                               slave + " (command " + bytesText(command) + ")";
        case DeviceOutcome::NoDevice:
        case DeviceOutcome::Busy:
            // The cause stands alone here, without the "failed" wording, since no transaction was
            // started.
            return result.cause();
        case DeviceOutcome::NotAcknowledged:
            return what + " failed: " + slave + " did not acknowledge its address";
        case DeviceOutcome::TimedOut:
        case DeviceOutcome::TransferFailed:
        case DeviceOutcome::Failed:
            break;
    }
    return what + " failed (" + slave + "): " + result.cause();
}

}  // namespace norvane::eng
