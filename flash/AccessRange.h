// SPDX-License-Identifier: MIT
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

// Where the flash ends: at its size when its JEDEC ID gives one (flashSizeOf), else at the end
// of the 24-bit address space. Nothing may be read or written at or past it: the flash would
// wrap the address round to its start.
std::uint64_t flashEnd(std::optional<std::uint32_t> flashSize);

// Empty when `length` bytes from `start` stay inside the flash (`flashSize` as flashEnd takes
// it), else why not.
std::string checkImageFits(std::uint32_t start, std::uint64_t length,
                           std::optional<std::uint32_t> flashSize = std::nullopt);

// The whole 4 KiB sectors that a sector erase of `range` erases: it sends the range's start
// and every 4 KiB after it below its end, and the flash erases the sector each one falls in.
struct SectorSpan {
    std::uint32_t first = 0;  // address of the first sector
    std::uint64_t end = 0;    // one past the last sector
    std::uint32_t count = 0;
};
SectorSpan sectorsErased(const AccessRange& range);
// The whole sectors from the one holding the range's first byte to the one holding its last:
// what an erase that takes every byte of it, and nothing before it, must be.
SectorSpan sectorsCovering(const AccessRange& range);
// "0x010000..0x011FFF (2 sectors of 4 KiB)"; "no sector" for none.
std::string sectorSpanText(const SectorSpan& sectors);
// Empty when those sectors lie inside the flash, else why not.
std::string checkEraseFits(const AccessRange& range, std::optional<std::uint32_t> flashSize);
// For a range that does not start and end on sector boundaries, which sectors it erases:
// "erases sectors 0x010000..0x011FFF (2 sectors of 4 KiB)"; empty for one that does.
std::string unalignedEraseText(const AccessRange& range);
// The sectors a sector erase of `range` erased, for its result: "sectors 0x010000..0x011FFF
// (2 sectors of 4 KiB)", or "no sector".
std::string erasedSectorsText(const AccessRange& range);

// Blank check, program and verify work on [from, to): 0 to imageLength for "All", else
// imageLength bytes from the range's start.
struct OperationSpan {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
};
OperationSpan operationSpan(bool assignRange, const AccessRange& range, std::uint32_t imageLength);

}  // namespace norvane::flash
