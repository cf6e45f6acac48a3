// SPDX-License-Identifier: MIT
#pragma once

// The one escaping of outside text (what was typed, file names, device strings, history
// fields) lives in the core (platform/Echo.h), so the window shows it by the same rule.

#include "platform/Echo.h"

namespace norvane::cli {

using platform::echo;
using platform::kEchoCharacters;
using platform::kEchoFieldCharacters;

}  // namespace norvane::cli
