// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "cli/CommandGroup.h"

namespace norvane::cli {

// `flash id|status|write-status|erase|blank|program|verify`: the flash bench's single
// commands and operations, each inside its own ISP mode bracket unless --no-isp.
std::unique_ptr<CommandGroup> makeFlashBenchCommands();

// `auto FILE`: the flash bench's Auto sequence with its options.
std::unique_ptr<CommandGroup> makeAutoCommand();

}  // namespace norvane::cli
