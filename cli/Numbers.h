#pragma once

// Numbers typed on the command line: "0x" hexadecimal or decimal, within a range. Anything
// else is a usage error (std::invalid_argument naming the argument), raised before anything
// is sent.

#include <cstdint>
#include <string>
#include <string_view>

namespace norvane::cli {

std::uint32_t parseNumber(std::string_view text, std::uint32_t max, std::string_view what);
std::uint8_t parseByte(std::string_view text, std::string_view what);
// An I2C address in the 8-bit write form the window shows (bit 0 clear).
std::uint8_t parseI2cAddress(std::string_view text);

// "0x3A".
std::string hexByte(std::uint8_t value);

}  // namespace norvane::cli
