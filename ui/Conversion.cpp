// SPDX-License-Identifier: MIT
#include "ui/Conversion.h"

#include <Qt>
#include <limits>

#include "platform/HexText.h"

namespace norvane::ui {

namespace {

// Never returns, so callers need no result after it.
[[noreturn]] void invalid(const QString& text) {
    throw ConvertError(("'" + text + "' is not a valid integer value").toLocal8Bit().toStdString());
}

// Gives -1 for anything that is not a digit of `base`. A character without a hexadecimal value
// becomes `base` itself and fails the comparison, as does 'A' (10) in base 10.
int digitValue(QChar c, int base) {
    const char latin = c.toLatin1();  // 0 for a character outside Latin-1: no digit
    const int v = platform::hexDigitValue(latin).value_or(base);
    return v < base ? v : -1;
}

}  // namespace

std::int32_t strToInt(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char(' ')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == QLatin1Char('$')) {
        base = 16;
        i += 1;
    } else if (i + 1 < text.size() && text[i] == QLatin1Char('0') &&
               (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    // Catches text with no digits at all: empty, only blanks, "-", "$" or "0x".
    if (i >= text.size()) {
        invalid(text);
    }
    std::uint64_t value = 0;
    int digits = 0;
    for (; i < text.size(); ++i) {
        const int d = digitValue(text[i], base);
        if (d < 0) {
            invalid(text);
        }
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        ++digits;
        // Tested after each digit, so `value` cannot wrap its 64 bits. Decimal stops above
        // 2147483647, or above 2147483648 after a minus sign. Hexadecimal counts digits, leading
        // zeros included, so "0x000000001" is refused.
        const bool tooLong =
            base == 16
                ? (digits > 8)
                : value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) +
                              (negative ? 1u : 0u);
        if (tooLong) {
            invalid(text);
        }
    }
    if (base == 16) {
        // Eight hexadecimal digits fill the 32 bits, the top one being the sign.
        const auto bits = static_cast<std::uint32_t>(value);
        // "0xFFFFFFFF" therefore gives -1. A minus sign is applied to the unsigned bits, where
        // wrapping is defined: "-$1" becomes 0xFFFFFFFF, which is also -1.
        const auto v = static_cast<std::int32_t>(bits);
        return negative ? static_cast<std::int32_t>(0u - bits) : v;
    }
    // Negating in 64 bits lets "-2147483648" through, whose magnitude does not fit a positive
    // 32-bit integer.
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value))
                    : static_cast<std::int32_t>(value);
}

// A parsed value above one byte is cut and not refused: 0x1FF gives 0xFF.
std::uint8_t hexTextToByte(const QString& text) {
    const auto value = platform::readHexDigits(text.toStdString());
    if (!value) {
        invalid(QStringLiteral("0x") + text);  // the number the text stands for
    }
    return static_cast<std::uint8_t>(*value & 0xFF);
}

int virtualKey(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return kVkReturn;
        case Qt::Key_Insert:
            return kVkInsert;
        case Qt::Key_Delete:
            return kVkDelete;
        default:
            return 0;
    }
}

}  // namespace norvane::ui
