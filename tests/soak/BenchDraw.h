// SPDX-License-Identifier: MIT
#pragma once

// What the soak's bench runs (the Auto sequence and the command line's flash commands) draw
// besides the device, the image and the fault: the access range and the flash as the run
// finds it.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "flash/AccessRange.h"

namespace norvane::sim {
class SpiFlash;
}  // namespace norvane::sim

namespace norvane::soak {

// "All", or "Assign Range" with kilobytes as typed; now and then a start the image does not
// fit from, in the 24-bit address space (refused before anything is sent) or in the flash
// of `flashSize` bytes (refused once its ID is read, before anything is erased).
struct BenchRange {
    bool assign = false;
    std::int64_t startKb = 0;
    std::int64_t sizeKb = 32;
    flash::AccessRange range;
    bool refused = false;         // the image does not fit the 24-bit address space
    bool imagePastFlash = false;  // the image from the start runs past the end of the flash
    bool erasePastFlash = false;  // the sectors the range erases run past the end of the flash
    // the range does not start and end on 4 KiB sectors: the command line refuses to erase it
    // (the window's bench sends it as typed)
    bool offSectors = false;
};
BenchRange drawBenchRange(std::mt19937_64& rng, std::uint32_t imageLength, std::uint32_t flashSize);

enum class FlashContents { Blank, OldData, Image };
struct FlashStart {
    FlashContents contents = FlashContents::Blank;
    bool protect = false;  // the block protection bits set, as an update leaves them
};
FlashStart drawFlashStart(std::mt19937_64& rng);
std::string flashStartName(const FlashStart& start);

// Gives the flash what `start` says over `span` (old data: random bytes; image: `bytes`),
// directly, as the device would have it from earlier work.
void prepareFlash(sim::SpiFlash& flash, const FlashStart& start, flash::OperationSpan span,
                  const std::vector<std::uint8_t>& bytes, std::mt19937_64& rng);

}  // namespace norvane::soak
