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
// fit from (refused before anything is sent).
struct BenchRange {
    bool assign = false;
    std::int64_t startKb = 0;
    std::int64_t sizeKb = 32;
    flash::AccessRange range;
    bool refused = false;  // the image of that length does not fit from the start
};
BenchRange drawBenchRange(std::mt19937_64& rng, std::uint32_t imageLength);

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
