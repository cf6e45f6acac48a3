// SPDX-License-Identifier: MIT
#pragma once

// Where the flash is blank, where it holds the image and where it differs, sector by
// sector (4 KiB), from the blocks that a blank check, a verify or a read back already read:
// nothing is read for the map itself. A sector nothing was read from is "not read".

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/ChipCommands.h"

namespace norvane::flash {

enum class SectorState : std::uint8_t {
    NotRead,    // no byte of it was read
    Blank,      // every byte read is 0xFF (and so is what was expected there)
    Equal,      // every byte read equals the image
    Different,  // some byte read differs from what was expected (the image, or 0xFF)
    Data,       // holds bytes other than 0xFF where nothing was expected (a read back, or
                // beyond the image): not compared, only known not to be blank
};

struct SectorInfo {
    SectorState state = SectorState::NotRead;
    std::uint32_t bytesRead = 0;
    std::uint32_t differing = 0;                   // bytes that differ from what was expected
    std::optional<std::uint32_t> firstDifference;  // flash address of the first of them
};

class FlashMap {
  public:
    static constexpr std::uint32_t kSectorSize = 4096;

    // A map of `flashSize` bytes (rounded up to whole sectors), every sector not read.
    explicit FlashMap(std::uint32_t flashSize);

    // Notes `bytes` read from the flash at `address`. `expected` holds what should be there,
    // as long as `bytes` (the image's bytes for a verify, 0xFF for a blank check); empty
    // when nothing is expected (a plain read back), so only blank or not counts. Bytes past
    // the end of the map are ignored. Reading a byte twice counts its last reading.
    // A sector is Different when any byte read differs, else Blank when all read 0xFF, else
    // Data when any byte was not compared, else Equal.
    void record(std::uint32_t address, std::span<const std::uint8_t> bytes,
                std::span<const std::uint8_t> expected);

    std::size_t sectorCount() const { return sectors_.size(); }
    const SectorInfo& sector(std::size_t index) const { return sectors_.at(index); }
    std::uint32_t flashSize() const { return flashSize_; }
    // Sectors in the state, and the total of differing bytes.
    std::size_t count(SectorState state) const;
    std::uint64_t differingBytes() const;

  private:
    enum ByteState : std::uint8_t { Unread, ReadBlank, ReadEqual, ReadDifferent, ReadData };
    void refresh(std::size_t sector);

    std::uint32_t flashSize_;
    std::vector<ByteState> bytes_;  // what the last reading of each byte found
    std::vector<SectorInfo> sectors_;
};

// One character per sector: '.' blank, '=' equal to the image, 'X' different, '#' holds
// data (not compared), ' ' not read.
char sectorSymbol(SectorState state);
// "blank", "equal", "different", "holds data", "not read"
std::string_view sectorStateName(SectorState state);

// What a block read by a flash operation is handed on as: its flash address, the bytes read
// (only those below the operation's end) and what was expected there, as long as the bytes
// or empty when nothing was (see FlashMap::record).
using BlockObserver = std::function<void(std::uint32_t address, std::span<const std::uint8_t> bytes,
                                         std::span<const std::uint8_t> expected)>;

// An observer that records every block into `map`, which must outlive it.
BlockObserver recordInto(FlashMap& map);

// The flash's size from its JEDEC ID: 2 to the power of the capacity byte for the usual parts
// (64 KiB to 16 MiB; a larger part gives the 16 MiB that 24-bit addresses reach); for maker
// 0xBF, whose capacity byte is a part code, from a table of its parts. Nothing when the ID
// gives no size (no flash answered, or an unknown code).
std::optional<std::uint32_t> flashSizeOf(const JedecId& id);

// The map as a grid of 16 sectors a row, each row led by its flash address ("0x010000 "),
// then a legend line; rows where nothing was read are left out.
std::string mapGrid(const FlashMap& map);

}  // namespace norvane::flash
