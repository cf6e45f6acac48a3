#include "eng/HidKeys.h"

#include "device/Protocol.h"

namespace norvane::eng {

std::optional<HidKey> hidKeyNamed(std::string_view name) {
    for (const HidKey& key : kHidKeys) {
        if (key.name == name) {
            return key;
        }
    }
    return std::nullopt;
}

Outcome sendHidKey(DeviceAccess device, std::uint8_t code) {
    namespace reg = protocol::reg;
    if (!device.usb().isFound()) {
        return Outcome::NoDevice;
    }
    DeviceAction action(device.guard, device.usb());
    if (action.busy()) {
        return Outcome::Busy;
    }
    ChipCommands& chip = device.chip;
    bool sent = chip.selectBank(0);
    sent = chip.writeRegister(reg::kMailboxSubCommand, code) && sent;
    sent = chip.writeRegister(reg::kMailboxCommand, kHidCommand) && sent;
    bool acknowledged = false;
    for (int poll = 0; poll < kHidPolls && !acknowledged; ++poll) {
        device.clock().sleepMs(kHidPollMs);
        std::uint8_t state = 0;
        acknowledged = chip.readRegister(reg::kMailboxCommand, state) && state == kHidDone;
    }
    return sent && acknowledged ? Outcome::Done : Outcome::Failed;
}

std::string hidKeyText(const HidKey& key, Outcome outcome) {
    const std::string caption(key.caption);
    switch (outcome) {
        case Outcome::Done:
            return caption + ": sent; the chip acknowledged it";
        case Outcome::Failed:
            return caption + ": the chip did not answer";
        case Outcome::Busy:
        case Outcome::NoDevice:
            break;
    }
    return outcomeText(outcome, caption);
}

}  // namespace norvane::eng
