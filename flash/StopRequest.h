// SPDX-License-Identifier: MIT
#pragma once

// A request from outside a sequence (a signal on the command line) to stop, and what stopping
// would cost at that moment. Until a sequence is about to change the flash's contents a stop
// costs nothing: the first request stops it at once, before the unprotect and the erase, and
// the device keeps its firmware. Once the erase (or a program without erase) has begun,
// stopping leaves the device without working firmware: the first request only warns, the
// second stops after the current step (the flash is still protected and ISP mode left).
//
// Lock-free, so a signal handler may call signal(); shared by the sequences of several
// devices (update --all): the flash is at risk as soon as one of them has begun.

#include <atomic>
#include <cstdint>

namespace norvane::flash {

class StopRequest {
  public:
    // What a signal did.
    enum class Effect : std::uint8_t {
        StoppedSafely,    // nothing was changed yet: the work stops, the firmware is kept
        Warned,           // the flash is at risk: a second request will stop
        StopsAfterStep,   // the flash is at risk: the work stops after its current step
        AlreadyStopping,  // a stop was already asked for
    };

    Effect signal() {
        int stage = stage_.load();
        for (;;) {
            const int next = stage == kSafe           ? kStoppedSafe
                             : stage == kAtRisk       ? kAtRiskWarned
                             : stage == kAtRiskWarned ? kStoppedAtRisk
                                                      : stage;
            if (next == stage) {
                return Effect::AlreadyStopping;
            }
            if (stage_.compare_exchange_weak(stage, next)) {
                return next == kStoppedSafe    ? Effect::StoppedSafely
                       : next == kAtRiskWarned ? Effect::Warned
                                               : Effect::StopsAfterStep;
            }
        }
    }

    // Called by a sequence just before it changes the flash's contents. False when a stop was
    // asked for: the sequence must not begin.
    [[nodiscard]] bool beginChangingFlash() {
        int stage = stage_.load();
        while (stage == kSafe && !stage_.compare_exchange_weak(stage, kAtRisk)) {
        }
        return stage == kSafe || stage == kAtRisk || stage == kAtRiskWarned;
    }

    bool requested() const {
        const int stage = stage_.load();
        return stage == kStoppedSafe || stage == kStoppedAtRisk;
    }
    // A stop was asked for before the flash was changed: the firmware was kept.
    bool stoppedBeforeChange() const { return stage_.load() == kStoppedSafe; }
    bool flashAtRisk() const { return stage_.load() >= kAtRisk; }

    void reset() { stage_ = kSafe; }

  private:
    static constexpr int kSafe = 0;
    static constexpr int kStoppedSafe = 1;
    static constexpr int kAtRisk = 2;
    static constexpr int kAtRiskWarned = 3;
    static constexpr int kStoppedAtRisk = 4;
    static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");
    std::atomic<int> stage_{kSafe};
};

}  // namespace norvane::flash
