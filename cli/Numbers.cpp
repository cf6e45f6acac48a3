/*
 * Turns typed text into bounded unsigned numbers and formats bytes back as hexadecimal. The
 * parsers build on one another: the address parser calls the byte parser, which calls the general
 * one, and a refusal travels up through them as std::invalid_argument with a message ready to
 * show.
 */
#include "cli/Numbers.h"

#include <cstdio>
#include <stdexcept>

namespace norvane::cli {

namespace {

// A letter gets its value first and is then held against the base, so 'a' is 10 in base 16 but -1
// in base 10.
int digitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') {
        v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        v = c - 'A' + 10;
    }
    return v < base ? v : -1;
}

[[noreturn]] void refuse(std::string_view text, std::uint32_t max, std::string_view what) {
    char range[64];
    std::snprintf(range, sizeof range, "0..%u (0x0..0x%X)", static_cast<unsigned>(max),
                  static_cast<unsigned>(max));
    throw std::invalid_argument(std::string(what) + " must be a number in " + range +
                                ", decimal or 0x hexadecimal, not '" + std::string(text) + "'");
}

}  // namespace

std::uint32_t parseNumber(std::string_view text, std::uint32_t max, std::string_view what) {
    int base = 10;
    std::string_view digits = text;
    // A bare "0x" is too short for the prefix, so it is read as decimal and refused at the x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    if (digits.empty()) {
        refuse(text, max, what);
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int d = digitValue(c, base);
        if (d < 0) {
            refuse(text, max, what);
        }
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        // Checking after each digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit sum cannot wrap however long the text is.
        if (value > max) {
            refuse(text, max, what);
        }
    }
    return static_cast<std::uint32_t>(value);
}

std::uint8_t parseByte(std::string_view text, std::string_view what) {
    return static_cast<std::uint8_t>(parseNumber(text, 0xFF, what));
}

std::uint8_t parseI2cAddress(std::string_view text) {
    // 0xA1 has bit 0 set and is refused with the hint 0xA0.
    const std::uint8_t address = parseByte(text, "the I2C address");
    if ((address & 0x01) != 0) {
        char hint[96];
        std::snprintf(hint, sizeof hint,
                      "the I2C address is given in its 8-bit write form (bit 0 clear): 0x%02X, "
                      "not 0x%02X",
                      address & 0xFE, address);
        throw std::invalid_argument(hint);
    }
    return address;
}

std::string hexByte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

}  // namespace norvane::cli
