// SPDX-License-Identifier: MIT
#include "flash/FlashMap.h"

#include <algorithm>

#include "platform/HexText.h"

namespace norvane::flash {

// Keeps one verdict for each flash byte and condenses them into one summary per 4 KiB sector, then
// renders those as text. Blocks read by a flash operation arrive through record, directly or by
// way of the observer from recordInto; it classifies the bytes and has refresh rebuild the sectors
// they touch. Counts, totals and the grid read only these summaries, so they cost no pass over the
// bytes. Separately, flashSizeOf turns a JEDEC ID into a size in bytes.
FlashMap::FlashMap(std::uint32_t flashSize)
    : flashSize_(flashSize),
      bytes_(flashSize, Unread),
      sectors_((std::uint64_t{flashSize} + kSectorSize - 1) / kSectorSize) {}

void FlashMap::record(std::uint32_t address, std::span<const std::uint8_t> bytes,
                      std::span<const std::uint8_t> expected) {
    if (address >= flashSize_) {
        return;
    }
    // The subtraction cannot wrap because the address was checked above; a block that runs over
    // the end is cut to the bytes the map holds.
    const std::size_t n = std::min<std::size_t>(bytes.size(), flashSize_ - address);
    for (std::size_t i = 0; i < n; ++i) {
        // A non-empty expected must cover at least the n bytes used, as it is indexed without a
        // check.
        const std::uint8_t want = expected.empty() ? 0xFF : expected[i];
        const std::uint8_t got = bytes[i];
        ByteState s = ReadDifferent;
        if (got == want) {
            // Erased bytes count as blank even when the image itself holds 0xFF there, so a
            // verified sector of padding shows as blank, not equal.
            s = got == 0xFF ? ReadBlank : ReadEqual;
        } else if (expected.empty()) {
            s = ReadData;  // nothing expected: only "not blank" is known
        }
        bytes_[address + i] = s;
    }
    // With no bytes, address + n - 1 would name the byte before the block, and at address 0 it
    // would wrap to a huge sector index.
    if (n == 0) {
        return;
    }
    const std::size_t first = address / kSectorSize;
    // The last byte's sector is included: 0x20 bytes at 0x0FF0 end at 0x100F, so sectors 0 and 1
    // are both refreshed.
    const std::size_t last = (address + n - 1) / kSectorSize;
    for (std::size_t s = first; s <= last; ++s) {
        refresh(s);
    }
}

// Recounts the sector from its byte states instead of adding to the old summary, so a byte read
// twice is not counted twice.
void FlashMap::refresh(std::size_t sector) {
    SectorInfo info;
    bool allBlank = true;
    bool anyData = false;
    const std::uint32_t begin = static_cast<std::uint32_t>(sector) * kSectorSize;
    // The last sector may be partial, and stopping at the flash size keeps the index inside
    // bytes_.
    const std::uint32_t end = std::min(flashSize_, begin + kSectorSize);
    for (std::uint32_t a = begin; a < end; ++a) {
        const ByteState s = bytes_[a];
        if (s == Unread) {
            continue;
        }
        ++info.bytesRead;
        allBlank = allBlank && s == ReadBlank;
        anyData = anyData || s == ReadData;
        if (s == ReadDifferent) {
            ++info.differing;
            if (!info.firstDifference) {
                info.firstDifference = a;
            }
        }
    }
    // The order matters: allBlank is still true when nothing was read, and a single differing byte
    // outweighs everything else.
    if (info.bytesRead == 0) {
        info.state = SectorState::NotRead;
    } else if (info.differing > 0) {
        info.state = SectorState::Different;
    } else if (allBlank) {
        info.state = SectorState::Blank;
    } else {
        info.state = anyData ? SectorState::Data : SectorState::Equal;
    }
    sectors_[sector] = info;
}

std::size_t FlashMap::count(SectorState state) const {
    return static_cast<std::size_t>(std::count_if(
        sectors_.begin(), sectors_.end(), [&](const SectorInfo& s) { return s.state == state; }));
}

std::uint64_t FlashMap::differingBytes() const {
    std::uint64_t total = 0;
    for (const auto& s : sectors_) {
        total += s.differing;
    }
    return total;
}

char sectorSymbol(SectorState state) {
    switch (state) {
        case SectorState::NotRead:
            return ' ';
        case SectorState::Blank:
            return '.';
        case SectorState::Equal:
            return '=';
        case SectorState::Different:
            return 'X';
        case SectorState::Data:
            return '#';
    }
    return '?';
}

std::string_view sectorStateName(SectorState state) {
    switch (state) {
        case SectorState::NotRead:
            return "not read";
        case SectorState::Blank:
            return "blank";
        case SectorState::Equal:
            return "equal";
        case SectorState::Different:
            return "different";
        case SectorState::Data:
            return "holds data";
    }
    return "?";
}

std::string mapGrid(const FlashMap& map) {
    constexpr std::size_t kPerRow = 16;
    // Nine spaces, as wide as a row's address and the space after it, keep the column digits above
    // their cells.
    std::string out = "         ";
    for (std::size_t c = 0; c < kPerRow; ++c) {
        out += "0123456789ABCDEF"[c];
    }
    out += '\n';
    for (std::size_t row = 0; row * kPerRow < map.sectorCount(); ++row) {
        std::string cells;
        bool anyRead = false;
        for (std::size_t c = 0; c < kPerRow; ++c) {
            const std::size_t s = row * kPerRow + c;
            if (s >= map.sectorCount()) {
                break;
            }
            anyRead = anyRead || map.sector(s).state != SectorState::NotRead;
            cells += sectorSymbol(map.sector(s).state);
        }
        if (!anyRead) {
            continue;
        }
        // The column digit is the address's fourth hex digit from the right: a cell in row
        // 0x010000 under 3 is the sector at 0x013000.
        out += platform::hexNumber(row * kPerRow * FlashMap::kSectorSize, 6) + ' ' + cells + '\n';
    }
    out +=
        "4 KiB a sector: . blank  = equal to the image  X different  # holds data  (space) "
        "not read\n";
    return out;
}

BlockObserver recordInto(FlashMap& map) {
    return [&map](std::uint32_t address, std::span<const std::uint8_t> bytes,
                  std::span<const std::uint8_t> expected) { map.record(address, bytes, expected); };
}

std::optional<std::uint32_t> flashSizeOf(const JedecId& id) {
    constexpr std::uint8_t kMakerWithPartCodes = 0xBF;
    // capacity codes of that maker's serial flash parts, in bytes
    struct PartCode {
        std::uint8_t code;
        std::uint32_t size;
    };
    constexpr PartCode kPartCodes[] = {
        {0x8C, 256 * 1024},      {0x8D, 512 * 1024},      {0x8E, 1024 * 1024},
        {0x41, 2 * 1024 * 1024}, {0x4A, 4 * 1024 * 1024}, {0x4B, 8 * 1024 * 1024},
    };
    constexpr std::uint8_t kSmallest = 0x10;         // 64 KiB
    constexpr std::uint8_t kAddressable = 0x18;      // 16 MiB: all that 24-bit addresses reach
    constexpr std::uint8_t kLargestReported = 0x1F;  // beyond this the byte is no power of two
    const std::uint8_t capacity = id[2];
    if (id[0] == kMakerWithPartCodes) {
        for (const auto& part : kPartCodes) {
            if (part.code == capacity) {
                return part.size;
            }
        }
        // An unlisted code ends here, since the shift below would misread a part code as an
        // exponent.
        return std::nullopt;
    }
    if (capacity < kSmallest || capacity > kLargestReported) {
        return std::nullopt;
    }
    // A capacity of 0x14 gives 1 MiB, while 0x19 is capped to 0x18 and gives 16 MiB.
    return std::uint32_t{1} << std::min(capacity, kAddressable);
}

}  // namespace norvane::flash
