// SPDX-License-Identifier: MIT
#include "updating/UpdateTexts.h"

#include "history/History.h"

namespace norvane::updating {

// Maps the update's enums and closing flags to fixed wording for records and for people. The
// functions keep no state, so they can be called in any order. An access path other than the audio
// driver reads as "boot".
std::string_view modeName(AccessPath path) {
    return path == AccessPath::AudioDriver ? "audio" : "boot";
}

std::string_view resultWord(UpdateResult result) {
    switch (result) {
        case UpdateResult::Passed:
            return history::kResultPassed;
        case UpdateResult::PassedWithWarnings:
            return history::kResultPassedWithWarnings;
        case UpdateResult::Failed:
            return history::kResultFailed;
        case UpdateResult::Interrupted:
            return history::kResultInterrupted;
    }
    // Reached only by a value outside the enumerators, such as one cast from a number; it then
    // reads as a failure, not a pass.
    return history::kResultFailed;
}

std::string_view firmwareStateWord(FirmwareState state) {
    switch (state) {
        case FirmwareState::OldKept:
            return "old firmware kept";
        case FirmwareState::NewVerified:
            return "new firmware verified";
        case FirmwareState::NoWorkingFirmware:
            return "no working firmware";
    }
    // An unknown state falls back to the worst case, so it is not taken for a working device.
    return "no working firmware";
}

std::string_view firmwareStateSentence(FirmwareState state) {
    switch (state) {
        case FirmwareState::OldKept:
            return "The device keeps the firmware it had: nothing was erased.";
        case FirmwareState::NewVerified:
            return "The new firmware is written and verified.";
        case FirmwareState::NoWorkingFirmware:
            return "The device has no working firmware now. Update it again.";
    }
    return "The device has no working firmware now. Update it again.";
}

// Both warnings can appear, protection first. endOfSequence takes an empty list as a plain pass,
// so adding a warning here also changes the recorded result.
std::vector<std::string> afterUpdateWarnings(bool protectionConfirmed, bool ispModeLeft) {
    std::vector<std::string> warnings;
    if (!protectionConfirmed) {
        warnings.emplace_back(
            "the flash may be left writable: its protection could not be confirmed");
    }
    if (!ispModeLeft) {
        warnings.emplace_back(
            "the chip may be left in ISP mode: it did not accept leaving it (unplug the device "
            "and plug it in again)");
    }
    return warnings;
}

}  // namespace norvane::updating
