#pragma once

// A seeded soak of whole firmware updates on the simulated chip, on the virtual clock, each
// with random faults and a random image, checking after every run what must hold whatever
// went wrong. Every run is replayable from its seed alone.

#include <cstdint>
#include <string>
#include <vector>

namespace norvane::soak {

struct SoakReport {
    std::uint64_t runs = 0;
    std::uint64_t faultsInjected = 0;
    std::uint64_t successes = 0;
    std::uint64_t failures = 0;
    std::uint64_t violations = 0;
    // One line per violated invariant: the run's seed, what it ran and what broke.
    std::vector<std::string> violationLines;
};

// Runs `runs` updates whose seeds are firstSeed, firstSeed + 1, ...
SoakReport runUpdateSoak(std::uint64_t firstSeed, std::uint64_t runs);

// One run, from its seed; adds to `report`.
void runOneUpdate(std::uint64_t seed, SoakReport& report);

}  // namespace norvane::soak
