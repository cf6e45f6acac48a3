// SPDX-License-Identifier: MIT
#pragma once

// Little-endian fields inside driver records.

#include <cstddef>
#include <cstdint>
#include <span>

namespace norvane::platform {

// Reads and writes 16- and 32-bit integers lowest byte first, whatever the host's byte order, so
// 0x1234 is stored as 34 12; the caller must keep the whole field inside the span.
inline std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

inline std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    // Widened before shifting: as a signed int, a top byte of 0x80 or more would reach the sign
    // bit.
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

inline void putLe16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void putLe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

}  // namespace norvane::platform
