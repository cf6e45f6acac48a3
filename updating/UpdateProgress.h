// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "flash/FlashView.h"

namespace norvane::updating {

// Where an update stands: the phase at work, how far into it, and how far into the whole
// update, the phases weighted by the share of an update's time they usually take.
struct ProgressPoint {
    flash::Phase phase = flash::Phase::Erase;
    int phasePercent = 0;    // 0..100 of the phase (0 while a whole-chip erase runs: its end is
                             // unknown)
    int overallPercent = 0;  // 0..100 of the update
    // As the flash operations gave it: bytes of the phase's range done and in all (a
    // whole-chip erase: status reads so far, and 0).
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// One update's progress: fed the flash operations' progress points, gives the one figure every
// face shows. The overall figure never goes back.
class UpdateProgress {
  public:
    // Weights in percent of the whole; the rest is protecting the flash and leaving ISP mode.
    static constexpr int kEraseWeight = 15;
    static constexpr int kBlankCheckWeight = 20;
    static constexpr int kProgramWeight = 35;
    static constexpr int kVerifyWeight = 25;

    ProgressPoint update(flash::Phase phase, std::uint64_t done, std::uint64_t total);
    // The update has ended: 100 when it went through, else the figure stays where it stopped.
    ProgressPoint finish(bool completed);
    const ProgressPoint& last() const { return last_; }

  private:
    ProgressPoint last_;
};

}  // namespace norvane::updating
