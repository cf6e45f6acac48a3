#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace norvane::ui {

inline constexpr std::size_t kBuiltInBlockSize = 32768;
inline constexpr std::size_t kBuiltInDataSize = 20940;  // then 9,780 bytes 0xFF, 2,048 bytes 0x00
inline constexpr std::size_t kBuiltInZeroSize = 2048;

// The first ten characters of the user-parameter table's marker, the part that decides.
inline constexpr std::string_view kTableMarkerPrefix = "ZAROR_Tabl";

// The constant block that " Save" copies into the first 32 KiB of both images.
std::span<const std::uint8_t, kBuiltInBlockSize> builtInBlock();

}  // namespace norvane::ui
