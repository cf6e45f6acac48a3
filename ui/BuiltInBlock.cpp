/*
 * Builds a constant 32 KiB block at compile time and hands out a read-only view of it. makeBlock
 * writes generated data, then 0xFF, then zeros, and holdsMarker scans the result so that a table
 * marker inside it stops the build.
 */
#include "ui/BuiltInBlock.h"

#include <array>

namespace norvane::ui {

namespace {

using Block = std::array<std::uint8_t, kBuiltInBlockSize>;

constexpr Block makeBlock() {
    Block block{};
    std::uint32_t x = 0x2FC6F080u;  // xorshift32: a fixed, reproducible data area
    for (std::size_t i = 0; i < kBuiltInDataSize; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        block[i] = static_cast<std::uint8_t>(x >> 24);
    }
    // Fills offsets 20,940 to 30,719. The last 2,048 bytes keep the zeros from the initialisation
    // of `block`.
    for (std::size_t i = kBuiltInDataSize; i < kBuiltInBlockSize - kBuiltInZeroSize; ++i) {
        block[i] = 0xFF;
    }
    return block;
}

constexpr bool holdsMarker(const Block& block) {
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
static_assert(!holdsMarker(kBlock), "the built-in block must not carry a table marker");

}  // namespace

std::span<const std::uint8_t, kBuiltInBlockSize> builtInBlock() {
    return kBlock;
}

}  // namespace norvane::ui
