// SPDX-License-Identifier: MIT
#include "image/UserTable.h"

#include <algorithm>
#include <array>

#include "image/FileReaders.h"

namespace norvane {

namespace {

using Block = std::array<std::uint8_t, kBuiltInBlockSize>;

// Supplies the constant 32 KiB block, searches images for the table marker and fills the table
// page's working copy. The block is computed at compile time, and the build stops if it contains
// the marker prefix. readModifyFile loads into the flash image first and mirrors its bytes into
// the working copy; copyBuiltInBlock then overwrites the start of both with the same data.
constexpr Block makeBlock() {
    Block block{};
    std::uint32_t x = 0x2FC6F080u;  // xorshift32: a fixed, reproducible data area
    for (std::size_t i = 0; i < kBuiltInDataSize; ++i) {
        // The shifts and their order determine the data, so changing one changes the block. The
        // state must not be zero, because xorshift would then yield only zeros.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        block[i] = static_cast<std::uint8_t>(x >> 24);
    }
    // Covers offsets 20940 to 30719; the last 2048 bytes keep the zeros from the block's
    // initialization.
    for (std::size_t i = kBuiltInDataSize; i < kBuiltInBlockSize - kBuiltInZeroSize; ++i) {
        block[i] = 0xFF;
    }
    return block;
}

constexpr bool holdsMarker(const Block& block) {
    // The bound keeps p + n inside the block: with ten prefix characters the last start tried is
    // 32758.
    for (std::size_t p = 0; p + kTableMarkerPrefix.size() <= block.size(); ++p) {
        std::size_t n = 0;
        while (n < kTableMarkerPrefix.size() &&
               block[p + n] == static_cast<std::uint8_t>(kTableMarkerPrefix[n])) {
            ++n;
        }
        if (n == kTableMarkerPrefix.size()) {
            return true;
        }
    }
    return false;
}

constexpr Block kBlock = makeBlock();
// A marker in the block would make findTableMarker report a table in an image that merely received
// the block.
static_assert(!holdsMarker(kBlock), "the built-in block must not carry a table marker");

}  // namespace

std::span<const std::uint8_t, kBuiltInBlockSize> builtInBlock() {
    return kBlock;
}

std::optional<std::uint32_t> findTableMarker(std::span<const std::uint8_t> image,
                                             std::uint32_t length) {
    // first() requires a count no larger than the span, so a longer length is cut to the image's
    // size.
    const auto searched = image.first(std::min<std::size_t>(length, image.size()));
    const auto hit = std::search(
        searched.begin(), searched.end(), kTableMarkerPrefix.begin(), kTableMarkerPrefix.end(),
        [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
    if (hit == searched.end()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(hit - searched.begin());
}

void readModifyFile(FlashImage& image, ModifyImage& modify, const std::string& path) {
    switch (fileTypeOf(path)) {
        case FileType::Binary:
            readBinaryImage(image, path);
            break;
        case FileType::Hex:
            readHexImage(image, path);
            break;
        case FileType::Unknown:
            break;
    }
    const std::uint32_t length = std::min<std::uint32_t>(image.imageLength, kFlashImageSize);
    // Working-copy bytes from length onward keep their earlier contents, so modifyLength marks
    // where the loaded data ends.
    std::copy_n(image.bytes.begin(), length, modify.bytes.begin());
    modify.modifyLength = length;
}

void copyBuiltInBlock(FlashImage& image, ModifyImage& modify) {
    const auto block = builtInBlock();
    std::copy(block.begin(), block.end(), modify.bytes.begin());
    std::copy(block.begin(), block.end(), image.bytes.begin());
}

}  // namespace norvane
