// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "cli/CommandGroup.h"

namespace norvane::cli {

// `param get|set|vid|pid|string`: the device's user parameters through the firmware mailbox.
std::unique_ptr<CommandGroup> makeParamCommands();

}  // namespace norvane::cli
