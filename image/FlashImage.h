// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace norvane {

inline constexpr std::size_t kFlashImageSize = 262144;  // 256 KiB, 0x40000

// The in-memory firmware image: image offset N holds the byte for flash address N, and
// `imageLength` counts the meaningful bytes from offset 0. The object is 256 KiB: hold it
// on the heap (std::make_unique<FlashImage>()) rather than on the stack.
struct FlashImage {
    std::array<std::uint8_t, kFlashImageSize> bytes{};
    std::uint32_t imageLength = 0;
};

void fillImage(FlashImage& image, std::uint8_t value);

// True when there is nothing to program: no bytes at all, or only 0xFF, which is what an
// erased flash already holds. Programming such an image would leave the device blank.
bool holdsNoData(std::span<const std::uint8_t> bytes);
// The same for the image's bytes up to imageLength.
bool holdsNoData(const FlashImage& image);

// 16-bit additive sum of offsets 0 to imageLength - 1.
std::uint16_t imageChecksum(const FlashImage& image);

// "Checksum : 0x" followed by four upper-case hex digits.
std::string checksumText(std::uint16_t checksum);

enum class FileType { Binary, Hex, Unknown };

// Decided by the third character from the end of the full path (the first letter of a
// three-letter extension): b/B binary, h/H hex records, anything else unknown.
FileType fileTypeOf(std::string_view path);

// The part of a path after its last '/' or '\\'.
std::string_view fileNameOf(std::string_view path);

}  // namespace norvane
