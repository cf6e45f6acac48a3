#pragma once

// The flash bench's access range: typed kilobytes turned into byte addresses, refused when
// they cannot describe a part of the flash, and the addresses each operation works on.

#include <cstdint>
#include <optional>
#include <string>

namespace norvane::flash {

inline constexpr std::uint32_t kAllRangeStart = 0;
inline constexpr std::uint32_t kAllRangeSize = 32768;
inline constexpr std::uint32_t kKiB = 1024;
// The flash is addressed with 24 bits.
inline constexpr std::uint64_t kFlashAddressSpace = 0x1000000;

struct AccessRange {
    std::uint32_t start = kAllRangeStart;  // flashRangeStart
    std::uint32_t size = kAllRangeSize;    // flashRangeSize

    friend bool operator==(const AccessRange&, const AccessRange&) = default;
};

struct RangeCheck {
    std::optional<AccessRange> range;
    std::string error;  // why there is no range
};

// Start and size in kilobytes as typed (already converted from decimal text). Refused: a
// negative number, and a range whose end lies beyond the 24-bit address space (which also
// covers a product that would not fit 32 bits).
RangeCheck rangeFromKilobytes(std::int64_t startKb, std::int64_t sizeKb);

// Empty when `length` bytes from `start` stay inside the flash address space, else why not.
std::string checkImageFits(std::uint32_t start, std::uint32_t length);

// Blank check, program and verify work on [from, to): 0 to imageLength for "All", else
// imageLength bytes from the range's start.
struct OperationSpan {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
};
OperationSpan operationSpan(bool assignRange, const AccessRange& range, std::uint32_t imageLength);

}  // namespace norvane::flash
