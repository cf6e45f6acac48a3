// SPDX-License-Identifier: MIT
#include "image/FlashImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace norvane {
namespace {

// Checks the small helpers around FlashImage: the file type and file name taken from a path, the
// checksum and its text, and the test for an image without data. The path helpers work on the
// string alone, with no file behind it. The image helpers look only at bytes below imageLength, so
// several cases place data just past that limit to show that it is ignored.
TEST(FileTypeOf, DecidesByThirdCharacterFromEnd) {
    struct Case {
        std::string_view path;
        FileType expected;
    };
    // Names shorter than three characters have no deciding character and give Unknown, while "hxx"
    // is just long enough.
    const Case cases[] = {
        {"C:\\fw\\image.hex", FileType::Hex},
        {"/tmp/image.H00", FileType::Hex},
        {"/tmp/image.bin", FileType::Binary},
        {"/tmp/image.BIN", FileType::Binary},
        {"/tmp/image.txt", FileType::Unknown},
        {"/tmp/image.ihex", FileType::Hex},      // "hex" of "ihex"
        {"/tmp/image.hx", FileType::Unknown},    // '.' decides
        {"/tmp/archive.bz2", FileType::Binary},  // only the one character counts
        {"hxx", FileType::Hex},
        {"bx", FileType::Unknown},
        {"", FileType::Unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileTypeOf(c.path), c.expected) << c.path;
    }
}

TEST(FileNameOf, TakesPartAfterLastSeparator) {
    // Both separators count whatever the platform, and the last of either kind decides; a path
    // that ends in one has an empty name.
    EXPECT_EQ(fileNameOf("C:\\fw\\new\\image.hex"), "image.hex");
    EXPECT_EQ(fileNameOf("/home/u/fw/image.bin"), "image.bin");
    EXPECT_EQ(fileNameOf("C:\\fw/mixed\\last.h00"), "last.h00");
    EXPECT_EQ(fileNameOf("plain.bin"), "plain.bin");
    EXPECT_EQ(fileNameOf("/dir/"), "");
}

TEST(ChecksumText, FourUpperCaseDigits) {
    EXPECT_EQ(checksumText(0x0000), "Checksum : 0x0000");
    EXPECT_EQ(checksumText(0x000F), "Checksum : 0x000F");
    EXPECT_EQ(checksumText(0xABCD), "Checksum : 0xABCD");
}

TEST(ImageChecksum, SumsMeaningfulBytesModulo65536) {
    auto image = std::make_unique<FlashImage>();
    fillImage(*image, 0xFF);
    EXPECT_EQ(imageChecksum(*image), 0);  // length 0

    image->imageLength = 1000;  // 1000 * 0xFF = 255000 = 0x3E418
    EXPECT_EQ(imageChecksum(*image), 0xE418);

    image->bytes[1000] = 0x01;  // beyond the length: not counted
    EXPECT_EQ(imageChecksum(*image), 0xE418);

    // Refilling changes the bytes but not the length, which is still 1000, so offset 999 is the
    // last one counted: 0x12 + 0x34 = 0x46.
    fillImage(*image, 0x00);
    image->bytes[0] = 0x12;
    image->bytes[999] = 0x34;
    EXPECT_EQ(imageChecksum(*image), 0x46);
}

TEST(HoldsNoData, OnlyBytesOtherThanErasedFlashCountAsData) {
    struct Case {
        const char* what;
        std::uint32_t length;
        std::optional<std::uint32_t> dataAt;  // one byte 0x00 there
        bool empty;
    };
    // With length 4096 the last offset that counts is 4095; a byte at 4096 is already outside.
    const Case cases[] = {
        {"length 0", 0, std::nullopt, true},
        {"length 0 with data beyond it", 0, 0, true},
        {"all 0xFF", 4096, std::nullopt, true},
        {"data only past the length", 4096, 4096, true},
        {"one byte of data at the start", 4096, 0, false},
        {"one byte of data at the last offset", 4096, 4095, false},
        {"the whole buffer with data at its end", kFlashImageSize, kFlashImageSize - 1, false},
    };
    for (const auto& c : cases) {
        auto image = std::make_unique<FlashImage>();
        fillImage(*image, 0xFF);
        image->imageLength = c.length;
        // Asks whether an offset is present, not whether it is nonzero: offset 0 is a valid place
        // for data.
        if (c.dataAt) {
            image->bytes[*c.dataAt] = 0x00;
        }
        EXPECT_EQ(holdsNoData(*image), c.empty) << c.what;
    }
}

}  // namespace
}  // namespace norvane
