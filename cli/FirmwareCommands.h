// SPDX-License-Identifier: MIT
#pragma once

// The firmware commands: `list` (the devices present), `info` (name, mode, firmware version),
// `image FILE` (what a file would program), `update FILE` (one device, or --all), `read OUT`
// (a range of the flash into a file) and `verify FILE` (the flash against a file).

#include <memory>

#include "cli/CommandGroup.h"

namespace norvane::cli {

std::unique_ptr<CommandGroup> makeFirmwareCommands();

}  // namespace norvane::cli
