// SPDX-License-Identifier: MIT
#pragma once

// Typed numbers and the window's standard conversion error report.

#include <QString>
#include <cstdint>
#include <stdexcept>

namespace norvane::ui {

// The toolkit's invalid-integer error. Raised by a conversion; the handler ends there and
// the window's error display shows the message.
class ConvertError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A whole number: optional leading blanks, an optional sign, then decimal digits, or
// hexadecimal digits after "0x", "0X" or "$". Hexadecimal takes up to eight digits (32 bits).
// Throws ConvertError "'<text>' is not a valid integer value" otherwise.
std::int32_t strToInt(const QString& text);

// A hexadecimal number typed without prefix: "0x" is put in front and the result converted;
// the low 8 bits are returned.
std::uint8_t hexTextToByte(const QString& text);

// Virtual-key codes of the keys the handlers act on.
inline constexpr int kVkReturn = 0x0D;
inline constexpr int kVkInsert = 0x2D;
inline constexpr int kVkDelete = 0x2E;

// The virtual-key code of a Qt key (Enter and Return both give kVkReturn); 0 for keys the
// handlers do not look at.
int virtualKey(int qtKey);

}  // namespace norvane::ui
