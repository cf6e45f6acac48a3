// SPDX-License-Identifier: MIT
#pragma once

// Hexadecimal text, both ways, for every layer: the one way a value is written in upper-case
// hex digits ("0A", "00F080", "0x3A", "9F 20 18") and the ways typed or stored hex digits are
// read back. Nothing here knows what the number stands for; the callers name it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norvane::platform {

// ---- writing ----

// At least `digits` upper-case hex digits, more when the value needs them: hexDigits(0xA, 2)
// is "0A", hexDigits(0x1234, 2) is "1234".
std::string hexDigits(std::uint64_t value, std::size_t digits);
// Two digits: "3A".
std::string hex2(std::uint8_t value);
// Six digits, a flash address: "01F000".
std::string hex6(std::uint32_t value);
// "0x" and at least `digits` digits: hexNumber(0xF080, 4) is "0xF080".
std::string hexNumber(std::uint64_t value, std::size_t digits);
// "0x3A".
std::string hexByte(std::uint8_t value);
// Two digits per byte, `separator` between them: "9F2018", or "9F 20 18" with " ".
std::string hexBytes(std::span<const std::uint8_t> bytes, std::string_view separator = {});

// ---- reading ----

// The value of one hex digit (0-9, A-F, a-f); nothing for any other character.
std::optional<std::uint8_t> hexDigitValue(char c);
bool isHexDigit(char c);

// The value of the first k characters read as hex digits, most significant first. Any other
// character, and any character beyond the end of `chars`, counts as 0: the lenient reading
// of fixed-width fields (a hex record's field, a two-character edit), where a stray character
// is reported apart or not at all.
std::uint32_t hexValue(std::string_view chars, std::size_t k);

// 1 to `maxDigits` hex digits and nothing else (no prefix, sign or blank); nothing otherwise.
// maxDigits is at most 8, so the value always fits.
std::optional<std::uint32_t> readHexDigits(std::string_view text, std::size_t maxDigits = 8);

}  // namespace norvane::platform
