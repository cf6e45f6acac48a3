// SPDX-License-Identifier: MIT
#pragma once

// Numbers typed on the command line, by one rule for every option and argument: decimal
// digits, or "0x"/"0X" and hexadecimal digits. A leading zero is still decimal (010 is ten),
// and there is no sign, blank, exponent or suffix. Anything else, or a value outside the
// range asked for, is refused with the reason, before anything is sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvane::platform {

struct NumberReading {
    std::optional<std::uint32_t> value;
    // Why there is no value, without the name of what was read: "must be a number in
    // 0..255 (0x0..0xFF), decimal or 0x hexadecimal, not 'A1' (write 0xA1)".
    std::string refusal;
};

NumberReading readNumber(std::string_view text, std::uint32_t min, std::uint32_t max);

// readNumber, throwing std::invalid_argument "WHAT must be ..." on a refusal.
std::uint32_t parseNumber(std::string_view text, std::uint32_t max, std::string_view what);
std::uint32_t parseNumber(std::string_view text, std::uint32_t min, std::uint32_t max,
                          std::string_view what);
std::uint8_t parseByte(std::string_view text, std::string_view what);
// An I2C address in the 8-bit write form the window shows (bit 0 clear).
std::uint8_t parseI2cAddress(std::string_view text);

}  // namespace norvane::platform
