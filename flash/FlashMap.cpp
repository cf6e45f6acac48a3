#include "flash/FlashMap.h"

#include <algorithm>
#include <cstdio>

namespace norvane::flash {

FlashMap::FlashMap(std::uint32_t flashSize)
    : flashSize_(flashSize),
      bytes_(flashSize, Unread),
      sectors_((std::uint64_t{flashSize} + kSectorSize - 1) / kSectorSize) {}

void FlashMap::record(std::uint32_t address, std::span<const std::uint8_t> bytes,
                      std::span<const std::uint8_t> expected) {
    if (address >= flashSize_) {
        return;
    }
    const std::size_t n = std::min<std::size_t>(bytes.size(), flashSize_ - address);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t want = expected.empty() ? 0xFF : expected[i];
        const std::uint8_t got = bytes[i];
        ByteState s = ReadDifferent;
        if (got == want) {
            s = got == 0xFF ? ReadBlank : ReadEqual;
        } else if (expected.empty()) {
            s = ReadEqual;  // nothing expected: only "not blank" is known
        }
        bytes_[address + i] = s;
    }
    if (n == 0) {
        return;
    }
    const std::size_t first = address / kSectorSize;
    const std::size_t last = (address + n - 1) / kSectorSize;
    for (std::size_t s = first; s <= last; ++s) {
        refresh(s);
    }
}

void FlashMap::refresh(std::size_t sector) {
    SectorInfo info;
    bool allBlank = true;
    const std::uint32_t begin = static_cast<std::uint32_t>(sector) * kSectorSize;
    const std::uint32_t end = std::min(flashSize_, begin + kSectorSize);
    for (std::uint32_t a = begin; a < end; ++a) {
        const ByteState s = bytes_[a];
        if (s == Unread) {
            continue;
        }
        ++info.bytesRead;
        allBlank = allBlank && s == ReadBlank;
        if (s == ReadDifferent) {
            ++info.differing;
            if (!info.firstDifference) {
                info.firstDifference = a;
            }
        }
    }
    if (info.bytesRead == 0) {
        info.state = SectorState::NotRead;
    } else if (info.differing > 0) {
        info.state = SectorState::Different;
    } else {
        info.state = allBlank ? SectorState::Blank : SectorState::Equal;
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
    }
    return "?";
}

std::string mapGrid(const FlashMap& map) {
    constexpr std::size_t kPerRow = 16;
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
        char address[16];
        std::snprintf(address, sizeof address, "0x%06X ",
                      static_cast<unsigned>(row * kPerRow * FlashMap::kSectorSize));
        out += address + cells + '\n';
    }
    out += "4 KiB a sector:  . blank   = equal to the image   X different   (space) not read\n";
    return out;
}

}  // namespace norvane::flash
