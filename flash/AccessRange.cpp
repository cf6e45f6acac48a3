// SPDX-License-Identifier: MIT
#include "flash/AccessRange.h"

#include <algorithm>

#include "platform/HexText.h"

namespace norvane::flash {

namespace {

// Checks flash ranges before an operation and words what it will touch. Ranges given in kilobytes
// become byte ranges, and the fit checks compare an exclusive end address with flashEnd, returning
// an empty text when it fits. Ends are computed in 64 bits so that start plus length cannot wrap.
// Sector spans come in two kinds, those an erase hits and those that contain the range, and the
// texts about erasing use the first kind.
std::string hexAddress(std::uint64_t value) {
    return platform::hexNumber(value, 6);
}

// Must stay a power of two, because addresses are rounded down by masking with kSectorSize - 1.
constexpr std::uint32_t kSectorSize = 4096;

std::string beyondText(std::optional<std::uint32_t> flashSize) {
    if (!flashSize) {
        return "beyond the flash's 24-bit address space";
    }
    return "beyond the end of the flash (" + std::to_string(flashEnd(flashSize) / kKiB) +
           " KB, up to " + hexAddress(flashEnd(flashSize) - 1) + ")";
}

}  // namespace

RangeCheck rangeFromKilobytes(std::int64_t startKb, std::int64_t sizeKb) {
    if (startKb < 0 || sizeKb < 0) {
        return {std::nullopt, "The range's start and size must not be negative"};
    }
    constexpr std::int64_t kSpaceKb = static_cast<std::int64_t>(kFlashAddressSpace / kKiB);
    // Each value is bounded before the sum is formed, so the addition cannot overflow. A range
    // that ends exactly at 16384 KB passes.
    if (startKb > kSpaceKb || sizeKb > kSpaceKb || startKb + sizeKb > kSpaceKb) {
        return {std::nullopt, "The range " + std::to_string(startKb) + " KB + " +
                                  std::to_string(sizeKb) +
                                  " KB ends beyond the flash's 24-bit address space (16384 KB)"};
    }
    return {AccessRange{static_cast<std::uint32_t>(startKb) * kKiB,
                        static_cast<std::uint32_t>(sizeKb) * kKiB},
            {}};
}

std::uint64_t flashEnd(std::optional<std::uint32_t> flashSize) {
    // A flash larger than the address space is cut to what 24 bits can reach; an unknown size
    // counts as the whole space.
    return flashSize ? std::min<std::uint64_t>(*flashSize, kFlashAddressSpace) : kFlashAddressSpace;
}

std::string checkImageFits(std::uint32_t start, std::uint64_t length,
                           std::optional<std::uint32_t> flashSize) {
    const std::uint64_t end = std::uint64_t{start} + length;
    if (end > flashEnd(flashSize)) {
        return "The image of " + std::to_string(length) + " bytes from " + hexAddress(start) +
               " would end at " + hexAddress(end) + ", " + beyondText(flashSize);
    }
    return {};
}

SectorSpan sectorsErased(const AccessRange& range) {
    if (range.size == 0) {
        return {range.start & ~(kSectorSize - 1), range.start & ~(kSectorSize - 1), 0};
    }
    // The count comes from the size alone, rounded up, and the steps run from the unaligned start.
    // Start 0x1800 with size 0x1000 gives one step at 0x1800, so the span is 0x1000 to 0x2000,
    // while sectorsCovering returns two sectors for the same range.
    const std::uint32_t count = (range.size + kSectorSize - 1) / kSectorSize;
    const std::uint64_t lastSent =
        std::uint64_t{range.start} + std::uint64_t{count - 1} * kSectorSize;
    const std::uint32_t first = range.start & ~(kSectorSize - 1);
    return {first, (lastSent & ~std::uint64_t{kSectorSize - 1}) + kSectorSize, count};
}

std::string checkEraseFits(const AccessRange& range, std::optional<std::uint32_t> flashSize) {
    const SectorSpan sectors = sectorsErased(range);
    // An empty range erases nothing, so it fits wherever it starts.
    if (sectors.count > 0 && sectors.end > flashEnd(flashSize)) {
        return "The erase of " + std::to_string(sectors.count) + " sectors from " +
               hexAddress(sectors.first) + " would end at " + hexAddress(sectors.end) + ", " +
               beyondText(flashSize);
    }
    return {};
}

SectorSpan sectorsCovering(const AccessRange& range) {
    const std::uint32_t first = range.start & ~(kSectorSize - 1);
    if (range.size == 0) {
        return {first, first, 0};
    }
    // Uses the last byte inside the range, not the end after it: start 0 with size 0x1000 ends at
    // 0xFFF and covers one sector, where the exclusive end would add a second.
    const std::uint64_t last = std::uint64_t{range.start} + range.size - 1;
    const std::uint64_t end = (last & ~std::uint64_t{kSectorSize - 1}) + kSectorSize;
    return {first, end, static_cast<std::uint32_t>((end - first) / kSectorSize)};
}

std::string sectorSpanText(const SectorSpan& sectors) {
    if (sectors.count == 0) {
        return "no sector";
    }
    return hexAddress(sectors.first) + ".." + hexAddress(sectors.end - 1) + " (" +
           std::to_string(sectors.count) + (sectors.count == 1 ? " sector" : " sectors") +
           " of 4 KiB)";
}

std::string unalignedEraseText(const AccessRange& range) {
    const SectorSpan sectors = sectorsErased(range);
    // Silent only when the erase matches the range at both ends. Start 0x1000 with size 0x800 is
    // reported, because the erase runs on to 0x2000.
    if (sectors.count == 0 ||
        (sectors.first == range.start && sectors.end == std::uint64_t{range.start} + range.size)) {
        return {};
    }
    return "erases sectors " + sectorSpanText(sectors);
}

std::string erasedSectorsText(const AccessRange& range) {
    const SectorSpan sectors = sectorsErased(range);
    return sectors.count == 0 ? sectorSpanText(sectors) : "sectors " + sectorSpanText(sectors);
}

OperationSpan operationSpan(bool assignRange, const AccessRange& range, std::uint32_t imageLength) {
    if (!assignRange) {
        return {0, imageLength};
    }
    // The end follows the image's length, not the range's size: start 0x1000 and 0x200 bytes give
    // 0x1000 to 0x1200.
    return {range.start, range.start + imageLength};
}

}  // namespace norvane::flash
