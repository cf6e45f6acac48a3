// SPDX-License-Identifier: MIT
#include "eng/HidKeys.h"

#include "device/Protocol.h"
#include "platform/HexText.h"

namespace norvane::eng {

// Looks up a HID key by its exact name, sends its code through the chip's mailbox registers and
// words the result. The exchange runs as one guarded device action, and the command register
// serves both to give the command and to read back its completion.
std::optional<HidKey> hidKeyNamed(std::string_view name) {
    for (const HidKey& key : kHidKeys) {
        if (key.name == name) {
            return key;
        }
    }
    return std::nullopt;
}

DeviceResult sendHidKey(DeviceAccess device, std::uint8_t code) {
    namespace reg = protocol::reg;
    return hold::runDeviceAction(
        device.usb(), device.guard, "sending the HID key 0x" + platform::hex2(code), [&] {
            ChipCommands& chip = device.chip;
            bool sent = chip.selectBank(0);
            // The call stands before `&& sent` so that each write is still attempted after an
            // earlier one failed. The code is written before the command that uses it.
            sent = chip.writeRegister(reg::kMailboxSubCommand, code) && sent;
            sent = chip.writeRegister(reg::kMailboxCommand, kHidCommand) && sent;
            bool acknowledged = false;
            for (int poll = 0; poll < kHidPolls && !acknowledged; ++poll) {
                // Waiting comes before each read, the first included. A failed read counts as not
                // yet acknowledged, and polling goes on.
                device.clock().sleepMs(kHidPollMs);
                std::uint8_t state = 0;
                acknowledged = chip.readRegister(reg::kMailboxCommand, state) && state == kHidDone;
            }
            // A failed write outranks an acknowledgement, since the chip may not have received
            // this key.
            if (!sent) {
                return DeviceOutcome::TransferFailed;
            }
            return acknowledged ? DeviceOutcome::Done : DeviceOutcome::TimedOut;
        });
}

std::string hidKeyText(const HidKey& key, const DeviceResult& result) {
    const std::string caption(key.caption);
    switch (result.outcome) {
        case DeviceOutcome::Done:
            return caption + ": sent; the chip acknowledged it";
        case DeviceOutcome::TimedOut:
            return caption + ": the chip did not answer";
        case DeviceOutcome::NoDevice:
        case DeviceOutcome::Busy:
            return result.cause();
        case DeviceOutcome::NotAcknowledged:
        case DeviceOutcome::TransferFailed:
        case DeviceOutcome::Failed:
            break;
    }
    return caption + ": " + result.cause();
}

}  // namespace norvane::eng
