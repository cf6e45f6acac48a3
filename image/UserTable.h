// SPDX-License-Identifier: MIT
#pragma once

// The user-parameter table of a firmware image: the marker that shows an image carries one,
// the search for it, and the constant block that " Save" puts into the first 32 KiB of an
// image.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "image/FlashImage.h"

namespace norvane {

inline constexpr std::size_t kBuiltInBlockSize = 32768;
inline constexpr std::size_t kBuiltInDataSize = 20940;  // then 9,780 bytes 0xFF, 2,048 bytes 0x00
inline constexpr std::size_t kBuiltInZeroSize = 2048;

// The table's marker; only its first ten characters decide whether a position holds it.
inline constexpr std::string_view kTableMarker = "ZAROR_Table01";
inline constexpr std::string_view kTableMarkerPrefix = kTableMarker.substr(0, 10);

inline constexpr std::string_view kLoadReadyText = "Load file ready";
inline constexpr std::string_view kLoadInvalidText = "Load file is invalid for modify";

// The constant block that " Save" copies into the first 32 KiB of both images.
std::span<const std::uint8_t, kBuiltInBlockSize> builtInBlock();

// The first offset p with p + 10 <= length (and within `image`) whose ten bytes are the
// marker's first ten characters; std::nullopt when there is none.
std::optional<std::uint32_t> findTableMarker(std::span<const std::uint8_t> image,
                                             std::uint32_t length);

// The working copy of the user-parameter table page.
struct ModifyImage {
    std::array<std::uint8_t, kFlashImageSize> bytes{};
    std::uint32_t modifyLength = 0;
};

// The page's load: the file by the file type rule into `image` (an unknown type reads
// nothing and keeps what `image` holds), then image offsets 0 to imageLength - 1 copied into
// the working copy, whose length becomes imageLength.
void readModifyFile(FlashImage& image, ModifyImage& modify, const std::string& path);

// " Save": the built-in block into the first 32 KiB of both images; lengths unchanged.
void copyBuiltInBlock(FlashImage& image, ModifyImage& modify);

}  // namespace norvane
