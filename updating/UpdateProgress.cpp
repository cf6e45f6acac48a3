// SPDX-License-Identifier: MIT
#include "updating/UpdateProgress.h"

#include <algorithm>

namespace norvane::updating {
namespace {

// Turns a flash operation's byte counts into one percentage for the whole update. Each call finds
// the span its phase covers, scales the phase's percent into it and keeps the result in last_,
// which the next call builds on. The spans end at 95, so only a completed finish gives 100.
struct Span {
    int before;  // percent of the update done when the phase begins
    int weight;
};

Span spanOf(flash::Phase phase) {
    using P = UpdateProgress;
    switch (phase) {
        case flash::Phase::Erase:
            return {0, P::kEraseWeight};
        case flash::Phase::BlankCheck:
            return {P::kEraseWeight, P::kBlankCheckWeight};
        case flash::Phase::Program:
            return {P::kEraseWeight + P::kBlankCheckWeight, P::kProgramWeight};
        case flash::Phase::Verify:
        case flash::Phase::ReadBack:
            return {P::kEraseWeight + P::kBlankCheckWeight + P::kProgramWeight, P::kVerifyWeight};
    }
    return {0, 0};
}

}  // namespace

ProgressPoint UpdateProgress::update(flash::Phase phase, std::uint64_t done, std::uint64_t total) {
    const int percent =
        total == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(done, total) * 100 / total);
    const Span span = spanOf(phase);
    last_.phase = phase;
    last_.phasePercent = percent;
    last_.done = done;
    last_.total = total;
    // Program half done gives 35 + 35 * 50 / 100 = 52. The max holds an earlier, higher figure
    // when a phase starts again.
    last_.overallPercent =
        std::max(last_.overallPercent, span.before + span.weight * percent / 100);
    return last_;
}

ProgressPoint UpdateProgress::finish(bool completed) {
    if (completed) {
        last_.overallPercent = 100;
    }
    return last_;
}

}  // namespace norvane::updating
