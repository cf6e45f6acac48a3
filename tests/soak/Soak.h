// SPDX-License-Identifier: MIT
#pragma once

// A seeded soak of the flash sequences on the simulated chip, on the virtual clock, each run
// with a random fault and a random image, checking after every run what must hold whatever
// went wrong. Three sequences: the whole update (the Start button), the flash bench's Auto
// sequence with random options (as the bench page drives it), and the command line's `flash`
// and `auto` subcommands (as the binary runs them). Every run is replayable from its
// sequence and seed alone.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::soak {

enum class Sequence { Update, Auto, Cli };
inline constexpr std::array kSequences = {Sequence::Update, Sequence::Auto, Sequence::Cli};

std::string_view sequenceName(Sequence sequence);
std::optional<Sequence> sequenceNamed(std::string_view name);

struct SoakReport {
    std::uint64_t runs = 0;
    std::uint64_t faultsInjected = 0;
    std::uint64_t successes = 0;
    std::uint64_t failures = 0;
    std::uint64_t violations = 0;
    // One line per violated invariant: the run's sequence and seed, what it ran and what broke.
    std::vector<std::string> violationLines;
};

// Adds one finished run to `report`: a violation line (sequence, replay command, what ran,
// what broke) when `broken` is not empty.
void recordRun(SoakReport& report, Sequence sequence, std::uint64_t seed, const std::string& what,
               bool faultInjected, bool succeeded, const std::vector<std::string>& broken);

// One run of `sequence` from its seed; adds to `report`.
void runOneUpdate(std::uint64_t seed, SoakReport& report);
void runOneAuto(std::uint64_t seed, SoakReport& report);
void runOneCli(std::uint64_t seed, SoakReport& report);
void runOne(Sequence sequence, std::uint64_t seed, SoakReport& report);

// The sequence a run of `--sequence all` drives: drawn from the seed alone.
Sequence drawSequence(std::uint64_t seed);

}  // namespace norvane::soak
