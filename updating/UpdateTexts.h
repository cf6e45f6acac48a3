// SPDX-License-Identifier: MIT
#pragma once

// The words every face uses for one device's update: its mode, how it ended, what firmware
// the device holds after it, and what an update that verified may still have left behind.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/NorvaneUsb.h"

namespace norvane::updating {

// "audio" (the firmware runs, the audio driver serves it) or "boot" (the ROM's update mode).
std::string_view modeName(AccessPath path);

enum class UpdateResult : std::uint8_t {
    Passed,              // verified, the flash protected again, ISP mode left
    PassedWithWarnings,  // verified, but the flash may be left writable or the chip in ISP mode
    Failed,
    Interrupted,  // stopped on request
};
// "passed", "passed with warnings", "failed", "interrupted": as the history records them.
std::string_view resultWord(UpdateResult result);

// What the device holds once the update has ended.
enum class FirmwareState : std::uint8_t {
    OldKept,            // nothing was erased: the firmware it had
    NewVerified,        // the new firmware, read back equal to the file
    NoWorkingFirmware,  // erased, or written but not verified, or it does not start
};
// "old firmware kept", "new firmware verified", "no working firmware": as records keep it.
std::string_view firmwareStateWord(FirmwareState state);
// The sentence a person acts on.
std::string_view firmwareStateSentence(FirmwareState state);

// What an update whose firmware was verified may still have left behind: a flash whose
// protection could not be confirmed, a chip that did not leave ISP mode. Empty when neither.
std::vector<std::string> afterUpdateWarnings(bool protectionConfirmed, bool ispModeLeft);

// The status line of an update that verified the firmware but left warnings (the plain
// success text would hide them).
inline constexpr std::string_view kPassedWithWarningsText = "Firmware verified, with warnings: ";

}  // namespace norvane::updating
