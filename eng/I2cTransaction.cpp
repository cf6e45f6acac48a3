#include "eng/I2cTransaction.h"

#include <vector>

#include "flash/FlashOperations.h"
#include "image/FlashImage.h"

namespace norvane::eng {

std::uint8_t byteFromText(std::string_view text) {
    return static_cast<std::uint8_t>(hexValue(text, 2) & 0xFF);
}

Outcome writeCommandData(DeviceAccess device, std::uint8_t address,
                         std::span<const std::uint8_t> command,
                         std::span<const std::uint8_t> data) {
    if (!device.usb().isFound()) {
        return Outcome::NoDevice;
    }
    DeviceAction action(device.guard, device.usb());
    if (action.busy()) {
        return Outcome::Busy;
    }
    I2cMaster master(device.chip);
    // a master that was not set up would drive another bank's registers: nothing is sent
    if (!master.i2cInit()) {
        return Outcome::Failed;
    }
    return master.i2cWriteCmdData(address, command, data) ? Outcome::Done : Outcome::Failed;
}

Outcome readCommandData(DeviceAccess device, std::uint8_t address,
                        std::span<const std::uint8_t> command, std::span<std::uint8_t> out) {
    if (!device.usb().isFound()) {
        return Outcome::NoDevice;
    }
    DeviceAction action(device.guard, device.usb());
    if (action.busy()) {
        return Outcome::Busy;
    }
    I2cMaster master(device.chip);
    std::vector<std::uint8_t> buffer(out.size(), 0);
    if (!master.i2cInit() || !master.i2cReadCmdData(address, command, buffer)) {
        return Outcome::Failed;
    }
    std::copy(buffer.begin(), buffer.end(), out.begin());
    return Outcome::Done;
}

namespace {

std::string bytesText(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += flash::hex2(b);
    }
    return text;
}

}  // namespace

std::string transactionText(TransactionKind kind, Outcome outcome, std::uint8_t address,
                            std::span<const std::uint8_t> command,
                            std::span<const std::uint8_t> data) {
    const bool write = kind == TransactionKind::Write;
    const std::string what = write ? "Write" : "Read";
    const std::string slave = "the slave at 0x" + flash::hex2(address);
    switch (outcome) {
        case Outcome::Done:
            return write ? what + ": sent to " + slave + " (command " + bytesText(command) +
                               ", data " + bytesText(data) + ")"
                         : what + ": " + std::to_string(data.size()) +
                               (data.size() == 1 ? " data byte from " : " data bytes from ") +
                               slave + " (command " + bytesText(command) + ")";
        case Outcome::Failed:
            return what + " failed: no answer from " + slave;
        case Outcome::Busy:
        case Outcome::NoDevice:
            break;
    }
    return outcomeText(outcome, what);
}

}  // namespace norvane::eng
