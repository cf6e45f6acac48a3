// SPDX-License-Identifier: MIT
#pragma once

// Keeping a simulated flash between runs (the command line's simulate mode).
//
// Format: the image file holds the raw array, exactly the part's size, byte 0 first, so it
// can be compared with a firmware .bin directly. A sidecar text file "<image>.state" holds
//   profile c2-256
//   status 0x1C
//   firmware intact
// (the profile the image belongs to, the status register's non-volatile bits, and whether
// an update was interrupted: "firmware interrupted" makes the device come back in boot mode).
// Both files are written whole by the rule of every file the tool writes
// (platform/OutputFile.h), so a run that stops half-way never leaves half a file.

#include <filesystem>
#include <string>

#include "sim/SpiFlash.h"

namespace norvane::sim {

class SimBackend;
class SimDevice;

// Writes the image and its sidecar. False (with a reason in *error) when a file cannot be
// written.
bool saveFlashImage(const SpiFlash& flash, const std::filesystem::path& image,
                    std::string* error = nullptr, bool firmwareIntact = true);

// Rewrites only the sidecar.
bool saveFlashSidecar(const SpiFlash& flash, const std::filesystem::path& image,
                      bool firmwareIntact, std::string* error = nullptr);

// Reads what saveFlashImage wrote into `flash`. The image must have exactly the part's
// size; a sidecar naming another profile, or one that is truncated or holds anything else
// than its three lines, is refused; on failure nothing changes. A missing sidecar leaves the
// status register as it is. The status is restored as after a power-up: WEL clear, and the
// BP bits set anyway on parts that protect at power-up. *firmwareIntact (when given) is set
// from the sidecar, true without one.
bool loadFlashImage(SpiFlash& flash, const std::filesystem::path& image,
                    std::string* error = nullptr, bool* firmwareIntact = nullptr);

// A state file (--sim-state) that cannot be written would be found out only after a run
// changed the flash: throws std::invalid_argument ("--sim-state: ...") for the file or its
// sidecar, before anything is sent.
void requireWritableStateFile(const std::string& stateFile);

// Two runs on one state file are one device: the key of the lock that keeps them apart is
// the file's path.
std::string stateFileLockKey(const std::string& stateFile);

// Loads the state file into `device` when it exists (a device whose update was interrupted
// comes back in boot mode), and keeps the file up to date while an update changes the flash
// (it starts writing, an erase or programming run ends, ISP mode is left), so a run killed
// half-way leaves what a real device would hold. The caller has taken the device for its
// program first. Throws std::runtime_error when the file cannot be loaded.
void keepFlashInStateFile(SimBackend& backend, SimDevice& device, const std::string& stateFile);

}  // namespace norvane::sim
