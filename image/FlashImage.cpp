#include "image/FlashImage.h"

#include <algorithm>
#include <cstdio>

namespace norvane {

void fillImage(FlashImage& image, std::uint8_t value) {
    image.bytes.fill(value);
}

bool holdsNoData(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

bool holdsNoData(const FlashImage& image) {
    const std::size_t length =
        image.imageLength < kFlashImageSize ? image.imageLength : kFlashImageSize;
    return holdsNoData(std::span<const std::uint8_t>(image.bytes.data(), length));
}

std::uint16_t imageChecksum(const FlashImage& image) {
    std::uint16_t sum = 0;
    const std::size_t length =
        image.imageLength < kFlashImageSize ? image.imageLength : kFlashImageSize;
    for (std::size_t i = 0; i < length; ++i) {
        sum = static_cast<std::uint16_t>(sum + image.bytes[i]);
    }
    return sum;
}

std::string checksumText(std::uint16_t checksum) {
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(checksum));
    return std::string("Checksum : 0x") + digits;
}

namespace {

std::uint32_t hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint32_t>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint32_t>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint32_t>(c - 'a' + 10);
    }
    return 0;
}

}  // namespace

std::uint32_t hexValue(std::string_view chars, std::size_t k) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < k; ++i) {
        value = value * 16 + (i < chars.size() ? hexDigit(chars[i]) : 0);
    }
    return value;
}

FileType fileTypeOf(std::string_view path) {
    if (path.size() < 3) {
        return FileType::Unknown;
    }
    switch (path[path.size() - 3]) {
        case 'b':
        case 'B':
            return FileType::Binary;
        case 'h':
        case 'H':
            return FileType::Hex;
        default:
            return FileType::Unknown;
    }
}

std::string_view fileNameOf(std::string_view path) {
    const auto separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

}  // namespace norvane
