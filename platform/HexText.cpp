// SPDX-License-Identifier: MIT
#include "platform/HexText.h"

#include <algorithm>

namespace norvane::platform {

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";
// Eight digits of four bits fill the 32-bit result exactly.
constexpr std::size_t kMaxReadDigits = 8;  // 32 bits
}  // namespace

std::string hexDigits(std::uint64_t value, std::size_t digits) {
    std::string text;
    // Digits come out lowest first and go in at the front. The body runs once even for 0, so the
    // text is never empty.
    do {
        text.insert(text.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    // Padding only lengthens: a value that needs more digits than asked for keeps them all.
    if (text.size() < digits) {
        text.insert(0, digits - text.size(), '0');
    }
    return text;
}

std::string hex2(std::uint8_t value) {
    return hexDigits(value, 2);
}

std::string hex6(std::uint32_t value) {
    return hexDigits(value, 6);
}

std::string hexNumber(std::uint64_t value, std::size_t digits) {
    return "0x" + hexDigits(value, digits);
}

std::string hexByte(std::uint8_t value) {
    return hexNumber(value, 2);
}

std::string hexBytes(std::span<const std::uint8_t> bytes, std::string_view separator) {
    std::string text;
    // Counts one separator more than is written, which spares regrowth at the cost of a few unused
    // bytes.
    text.reserve(bytes.size() * (2 + separator.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

std::optional<std::uint8_t> hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint8_t>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    return std::nullopt;
}

bool isHexDigit(char c) {
    return hexDigitValue(c).has_value();
}

// Lenient where readHexDigits refuses: "A" with k = 2 reads as 0xA0, and "1G" as 0x10. With k
// above 8 the leading digits are shifted out of the 32 bits.
std::uint32_t hexValue(std::string_view chars, std::size_t k) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < k; ++i) {
        value = value * 16 + (i < chars.size() ? hexDigitValue(chars[i]).value_or(0) : 0);
    }
    return value;
}

std::optional<std::uint32_t> readHexDigits(std::string_view text, std::size_t maxDigits) {
    // The cap holds even if a caller passes a larger maxDigits, so the multiplication below cannot
    // overflow.
    if (text.empty() || text.size() > std::min(maxDigits, kMaxReadDigits)) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        const auto digit = hexDigitValue(c);
        // One wrong character rejects the whole text; no partial value is returned.
        if (!digit) {
            return std::nullopt;
        }
        value = value * 16 + *digit;
    }
    return value;
}

}  // namespace norvane::platform
