// SPDX-License-Identifier: MIT
#pragma once

// User text (file names, selectors, typed tokens) as the command line repeats it in a message:
// at most a bounded number of characters, then "...", and always valid UTF-8. Bytes that are
// not UTF-8, and control characters, are shown as \xNN, so a name that is not text cannot
// break a terminal or a JSON reader.

#include <cstddef>
#include <string>
#include <string_view>

namespace norvane::platform {

inline constexpr std::size_t kEchoCharacters = 80;

std::string echo(std::string_view text, std::size_t maxCharacters = kEchoCharacters);

}  // namespace norvane::platform
