// SPDX-License-Identifier: MIT
#include "platform/Numbers.h"

#include <algorithm>
#include <stdexcept>

#include "platform/Echo.h"
#include "platform/HexText.h"

namespace norvane::platform {

namespace {

int digitValue(char c, int base) {
    const int v = hexDigitValue(c).value_or(base);
    return v < base ? v : -1;
}

bool hasPrefix(std::string_view text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// The value of `digits` in `base`, or nothing when a character is no digit or the value
// passes `max`.
std::optional<std::uint32_t> digitsValue(std::string_view digits, int base, std::uint32_t max) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int d = digitValue(c, base);
        if (d < 0) {
            return std::nullopt;
        }
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (value > max) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

// "1e3": meant as a decimal exponent, not as the hexadecimal digits it also is.
bool looksLikeExponent(std::string_view text) {
    const auto e = text.find_first_of("eE");
    return e != std::string_view::npos && e > 0 && e + 1 < text.size() &&
           digitsValue(text.substr(0, e), 10, 0xFFFFFFFF) &&
           digitsValue(text.substr(e + 1), 10, 0xFFFFFFFF);
}

// "0b101": meant as binary, not as the hexadecimal digits it also is.
bool looksLikeBinary(std::string_view text) {
    return text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B') &&
           text.find_first_not_of("01", 2) == std::string_view::npos;
}

// What the user probably meant, when that is a number in range: hexadecimal digits typed
// without their prefix ("A1", as the window's edits take them), or a number with blanks
// around it.
std::string hint(std::string_view text, std::uint32_t min, std::uint32_t max) {
    const auto inRange = [&](std::optional<std::uint32_t> v) { return v && *v >= min; };
    const bool hexLetter =
        std::any_of(text.begin(), text.end(), [](char c) { return digitValue(c, 16) >= 10; });
    if (!hasPrefix(text) && hexLetter && !looksLikeExponent(text) && !looksLikeBinary(text) &&
        inRange(digitsValue(text, 16, max))) {
        return " (write 0x" + echo(text) + ")";
    }
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    if (first != std::string_view::npos && (first > 0 || last + 1 < text.size())) {
        const auto trimmed = text.substr(first, last - first + 1);
        if (readNumber(trimmed, min, max).value) {
            return " (write " + echo(trimmed) + ", without blanks)";
        }
    }
    return {};
}

std::string refusal(std::string_view text, std::uint32_t min, std::uint32_t max) {
    const std::string range = std::to_string(min) + ".." + std::to_string(max) + " (" +
                              hexNumber(min, 1) + ".." + hexNumber(max, 1) + ")";
    return "must be a number in " + range + ", decimal or 0x hexadecimal, not '" + echo(text) +
           "'" + hint(text, min, max);
}

}  // namespace

NumberReading readNumber(std::string_view text, std::uint32_t min, std::uint32_t max) {
    const bool hex = hasPrefix(text);
    const auto value = digitsValue(hex ? text.substr(2) : text, hex ? 16 : 10, max);
    if (!value || *value < min) {
        return {std::nullopt, refusal(text, min, max)};
    }
    return {value, {}};
}

std::uint32_t parseNumber(std::string_view text, std::uint32_t min, std::uint32_t max,
                          std::string_view what) {
    auto reading = readNumber(text, min, max);
    if (!reading.value) {
        throw std::invalid_argument(std::string(what) + " " + reading.refusal);
    }
    return *reading.value;
}

std::uint32_t parseNumber(std::string_view text, std::uint32_t max, std::string_view what) {
    return parseNumber(text, 0, max, what);
}

std::uint8_t parseByte(std::string_view text, std::string_view what) {
    return static_cast<std::uint8_t>(parseNumber(text, 0xFF, what));
}

std::uint8_t parseI2cAddress(std::string_view text) {
    const std::uint8_t address = parseByte(text, "the I2C address");
    if ((address & 0x01) != 0) {
        throw std::invalid_argument(
            "the I2C address is given in its 8-bit write form (bit 0 clear): " +
            hexByte(static_cast<std::uint8_t>(address & 0xFE)) + ", not " + hexByte(address));
    }
    return address;
}

}  // namespace norvane::platform
