#pragma once

// Keeping a simulated flash between runs (the command line's simulate mode).
//
// Format: the image file holds the raw array, exactly the part's size, byte 0 first, so it
// can be compared with a firmware .bin directly. A sidecar text file "<image>.state" holds
//   profile c2-256
//   status 0x1C
// (the profile the image belongs to and the status register's non-volatile bits).

#include <filesystem>
#include <string>

#include "sim/SpiFlash.h"

namespace norvane::sim {

// Writes the image and its sidecar. False (with a reason in *error) when a file cannot be
// written.
bool saveFlashImage(const SpiFlash& flash, const std::filesystem::path& image,
                    std::string* error = nullptr);

// Reads what saveFlashImage wrote into `flash`. The image must have exactly the part's
// size, and a sidecar naming another profile is refused; on failure nothing changes. A
// missing sidecar leaves the status register as it is. The status is restored as after a
// power-up: WEL clear, and the BP bits set anyway on parts that protect at power-up.
bool loadFlashImage(SpiFlash& flash, const std::filesystem::path& image,
                    std::string* error = nullptr);

}  // namespace norvane::sim
