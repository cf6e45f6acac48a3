// SPDX-License-Identifier: MIT
#include "cli/NumberOption.h"

#include <string>

#include "cli/Numbers.h"

namespace norvane::cli {

// The validator rewrites the option's text as well as checking it: 0x10 becomes 16, so the
// conversion that follows sees plain decimal. A non-empty return is CLI11's sign of refusal.
CLI::Validator numberIn(std::uint32_t min, std::uint32_t max) {
    return CLI::Validator(
        [min, max](std::string& text) {
            const auto reading = readNumber(text, min, max);
            if (!reading.value) {
                return reading.refusal;
            }
            text = std::to_string(*reading.value);
            return std::string();
        },
        "NUMBER " + std::to_string(min) + ".." + std::to_string(max));
}

}  // namespace norvane::cli
