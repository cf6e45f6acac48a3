// SPDX-License-Identifier: MIT
#pragma once

// The usage texts of options that a program lists itself (the window's --help): "  NAME VALUE"
// in a first column, the help wrapped at word ends in a second.

#include <string>
#include <string_view>

namespace norvane::platform {

// One option's lines, ending in a line break.
[[nodiscard]] std::string usageEntry(std::string left, std::string_view help);

}  // namespace norvane::platform
