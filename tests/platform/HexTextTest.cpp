// SPDX-License-Identifier: MIT
// Hexadecimal text both ways: the widths every layer writes, and the readers' edge cases.

#include "platform/HexText.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace norvane::platform {
namespace {

// Checks hexadecimal text in both directions: numbers and bytes written as upper-case digits, and
// characters read back into numbers. The two readers of whole texts differ in manner: hexValue
// never refuses and counts what it cannot read as 0, while readHexDigits gives no value once a
// character is wrong or the text is too long. Results are compared with exact expected values and
// the tests share no state, so they can run in any order.
TEST(HexDigits, PadToTheWidthAndGrowBeyondIt) {
    struct Case {
        std::uint64_t value;
        std::size_t digits;
        std::string expected;
    };
    // The width is a minimum, never a limit: 0x1000000 asked for in 6 digits keeps its 7, because
    // cutting it would write a different number. Width 0 pads nothing, yet zero still gives one
    // digit.
    const Case cases[] = {
        {0x0, 2, "00"},          {0xA, 2, "0A"},
        {0xFF, 2, "FF"},         {0x1234, 2, "1234"},
        {0x0, 6, "000000"},      {0x1F000, 6, "01F000"},
        {0xFFFFFF, 6, "FFFFFF"}, {0x1000000, 6, "1000000"},
        {0x0, 0, "0"},           {0xABCDEF, 0, "ABCDEF"},
        {0x2FC6, 4, "2FC6"},     {0xFFFFFFFFull, 8, "FFFFFFFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hexDigits(c.value, c.digits), c.expected) << c.value << " in " << c.digits;
    }
}

TEST(HexDigits, NamedWidthsAndPrefixes) {
    EXPECT_EQ(hex2(0x00), "00");
    EXPECT_EQ(hex2(0x3A), "3A");
    EXPECT_EQ(hex2(0xFF), "FF");
    EXPECT_EQ(hex6(0x000000), "000000");
    EXPECT_EQ(hex6(0x001000), "001000");
    EXPECT_EQ(hex6(0x01000000), "1000000");  // beyond 24 bits it grows, never cuts
    EXPECT_EQ(hexByte(0x05), "0x05");
    EXPECT_EQ(hexByte(0xC2), "0xC2");
    EXPECT_EQ(hexNumber(0xF080, 4), "0xF080");
    EXPECT_EQ(hexNumber(0x0022242E, 8), "0x0022242E");
    EXPECT_EQ(hexNumber(0x7, 4), "0x0007");
}

TEST(HexBytes, TwoDigitsEachWithTheSeparatorBetween) {
    const std::array<std::uint8_t, 3> id{0xC2, 0x20, 0x0A};
    EXPECT_EQ(hexBytes(id), "C2200A");
    EXPECT_EQ(hexBytes(id, " "), "C2 20 0A");
    EXPECT_EQ(hexBytes(id, ", "), "C2, 20, 0A");
    EXPECT_EQ(hexBytes(std::vector<std::uint8_t>{}), "");
    EXPECT_EQ(hexBytes(std::vector<std::uint8_t>{0x00}, " "), "00");
}

TEST(HexDigitValue, OnlyTheSixteenDigitsInBothCases) {
    for (char c = '0'; c <= '9'; ++c) {
        EXPECT_EQ(hexDigitValue(c), c - '0') << c;
    }
    for (char c = 'a'; c <= 'f'; ++c) {
        EXPECT_EQ(hexDigitValue(c), c - 'a' + 10) << c;
        EXPECT_EQ(hexDigitValue(static_cast<char>(c - 'a' + 'A')), c - 'a' + 10) << c;
    }
    // Besides the letters after F, the list holds the ASCII neighbours of the digit ranges: '/'
    // and ':' around 0 to 9, '@' before A and '`' before a. A range check that is off by one would
    // accept one of them.
    for (const char c : {'g', 'G', 'x', ' ', '-', '+', '$', '\0', '/', ':', '@', '`'}) {
        EXPECT_FALSE(hexDigitValue(c).has_value()) << int(c);
        EXPECT_FALSE(isHexDigit(c)) << int(c);
    }
    // Where char is signed this value is negative, so the check must also hold for characters
    // below 0.
    EXPECT_FALSE(isHexDigit(static_cast<char>(0xC3)));  // a UTF-8 lead byte
}

TEST(HexValue, ReadsDigitsMostSignificantFirst) {
    struct Case {
        std::string_view chars;
        std::size_t k;
        std::uint32_t expected;
    };
    // Each character keeps the place it stands in, readable or not: "G1" is 0 * 16 + 1 = 0x01 and
    // "1G" is 1 * 16 + 0 = 0x10. A missing character leaves the low place 0, so "A" read as two
    // digits is 0xA0, not 0x0A.
    const Case cases[] = {
        {"00", 2, 0x00},     {"7F", 2, 0x7F},      {"ff", 2, 0xFF},
        {"aB", 2, 0xAB},     {"1234", 4, 0x1234},  {"FFFF", 4, 0xFFFF},
        {"C0DE", 4, 0xC0DE}, {"G1", 2, 0x01},                         // non-hex counts 0
        {"1G", 2, 0x10},     {":Z", 2, 0x00},      {"A\n", 2, 0xA0},  // a line end is a digit 0
        {"A", 2, 0xA0},                                               // missing characters count 0
        {"", 4, 0x0000},     {"12345", 4, 0x1234},                    // only k characters are read
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hexValue(c.chars, c.k), c.expected) << '"' << c.chars << "\" k=" << c.k;
    }
}

TEST(ReadHexDigits, OneToTheMostDigitsAndNothingElse) {
    struct Case {
        std::string_view text;
        std::size_t maxDigits;
        std::optional<std::uint32_t> expected;
    };
    // The length limit counts characters, leading zeros included, and the smaller of maxDigits and
    // 8 applies: nine digits are refused even with a limit of 12.
    const Case cases[] = {
        {"5", 8, 0x5},
        {"9c", 8, 0x9C},
        {"1FF", 8, 0x1FF},  // the caller keeps the byte it needs
        {"FFFFFFFF", 8, 0xFFFFFFFF},
        {"00000001", 8, 0x1},
        {"", 8, std::nullopt},           // empty
        {"123456789", 8, std::nullopt},  // too long for 32 bits
        {"123", 2, std::nullopt},        // too long for the field
        {"12", 2, 0x12},
        {"123456789", 12, std::nullopt},  // never more than 32 bits
        {"zz", 8, std::nullopt},          // not hex
        {"0x12", 8, std::nullopt},        // no prefix: the text is the digits
        {"$12", 8, std::nullopt},
        {" 12", 8, std::nullopt},  // no blanks
        {"12 ", 8, std::nullopt},
        {"-1", 8, std::nullopt},  // no sign
        {"+1", 8, std::nullopt},
        {"1g", 8, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readHexDigits(c.text, c.maxDigits), c.expected)
            << '"' << c.text << "\" max " << c.maxDigits;
    }
}

}  // namespace
}  // namespace norvane::platform
