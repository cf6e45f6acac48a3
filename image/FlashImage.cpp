// SPDX-License-Identifier: MIT
#include "image/FlashImage.h"

#include <algorithm>

#include "platform/HexText.h"

namespace norvane {

// Fills, examines and sums the in-memory image, and derives a file's type and display name from
// its path text without opening the file. The functions keep no state, and those that read an
// image stop at imageLength.
void fillImage(FlashImage& image, std::uint8_t value) {
    image.bytes.fill(value);
}

bool holdsNoData(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

bool holdsNoData(const FlashImage& image) {
    // Limits the range to the array even if imageLength is larger; a length of 0 gives an empty
    // range, which all_of reports as holding no data.
    const std::size_t length =
        image.imageLength < kFlashImageSize ? image.imageLength : kFlashImageSize;
    return holdsNoData(std::span<const std::uint8_t>(image.bytes.data(), length));
}

std::uint16_t imageChecksum(const FlashImage& image) {
    std::uint16_t sum = 0;
    const std::size_t length =
        image.imageLength < kFlashImageSize ? image.imageLength : kFlashImageSize;
    for (std::size_t i = 0; i < length; ++i) {
        // The cast wraps the sum modulo 65536: 0xFFFF plus a byte of 0xFF gives 0x00FE.
        sum = static_cast<std::uint16_t>(sum + image.bytes[i]);
    }
    return sum;
}

std::string checksumText(std::uint16_t checksum) {
    return "Checksum : " + platform::hexNumber(checksum, 4);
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
