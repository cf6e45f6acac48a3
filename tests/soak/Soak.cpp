// SPDX-License-Identifier: MIT
#include "tests/soak/Soak.h"

#include <random>

namespace norvane::soak {

// Turns sequences into names and back, draws one from a seed, passes a run to its runner and books
// the outcome in a report. The name in a violation line is the one sequenceNamed accepts, so the
// printed options can be passed back as they stand. runOne writes nothing to the report itself:
// the runner does, as runOneUpdate does through recordRun.
std::string_view sequenceName(Sequence sequence) {
    switch (sequence) {
        case Sequence::Update:
            return "update";
        case Sequence::Auto:
            return "auto";
        case Sequence::Cli:
            return "cli";
    }
    return "?";
}

std::optional<Sequence> sequenceNamed(std::string_view name) {
    for (const auto s : kSequences) {
        if (sequenceName(s) == name) {
            return s;
        }
    }
    return std::nullopt;
}

Sequence drawSequence(std::uint64_t seed) {
    // a generator of its own, so that the run's own draws do not depend on this one
    std::mt19937_64 rng(seed ^ 0x5EC0E4CEu);
    // The index follows the order of kSequences, so reordering or extending that array changes
    // which sequence a seed draws.
    return kSequences[rng() % kSequences.size()];
}

void recordRun(SoakReport& report, Sequence sequence, std::uint64_t seed, const std::string& what,
               bool faultInjected, bool succeeded, const std::vector<std::string>& broken) {
    ++report.runs;
    if (faultInjected) {
        ++report.faultsInjected;
    }
    ++(succeeded ? report.successes : report.failures);
    if (broken.empty()) {
        return;
    }
    // Counts the run once, however many entries `broken` has; they all share one line.
    ++report.violations;
    std::string line = std::string(sequenceName(sequence)) + " (replay: --sequence " +
                       std::string(sequenceName(sequence)) + " --replay " + std::to_string(seed) +
                       ") " + what + (succeeded ? ", success" : ", failure") + ":";
    for (const auto& b : broken) {
        line += " " + b + ";";
    }
    report.violationLines.push_back(line);
}

void runOne(Sequence sequence, std::uint64_t seed, SoakReport& report) {
    switch (sequence) {
        case Sequence::Update:
            runOneUpdate(seed, report);
            return;
        case Sequence::Auto:
            runOneAuto(seed, report);
            return;
        case Sequence::Cli:
            runOneCli(seed, report);
            return;
    }
}

}  // namespace norvane::soak
