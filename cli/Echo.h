// SPDX-License-Identifier: MIT
#pragma once

// The bounded, UTF-8-clean echo of what was typed lives in the core (platform/Echo.h), so
// the window's command line repeats what was typed by the same rule.

#include "platform/Echo.h"

namespace norvane::cli {

using platform::echo;
using platform::kEchoCharacters;

}  // namespace norvane::cli
