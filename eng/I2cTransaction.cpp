#include "eng/I2cTransaction.h"

#include <vector>

#include "image/FlashImage.h"

namespace norvane::eng {

std::uint8_t byteFromText(std::string_view text) {
    return static_cast<std::uint8_t>(hexValue(text, 2) & 0xFF);
}

Outcome writeCommandData(DeviceContext device, std::uint8_t address,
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

Outcome readCommandData(DeviceContext device, std::uint8_t address,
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

}  // namespace norvane::eng
