// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace norvane::platform {

// The one source of time: every wait in the program sleeps through it, and the simulated
// chip takes its busy times from it, so tests and benchmarks can run on virtual time.
class Clock {
  public:
    using Duration = std::chrono::nanoseconds;

    virtual ~Clock() = default;
    // Time since an arbitrary fixed origin.
    virtual Duration now() const = 0;
    virtual void sleepFor(Duration d) = 0;
    // A wait that ends on time rather than at least `d` later, at the cost of some processor
    // time: what a modelled bus transfer lasts. A plain sleep ends late by the system's
    // wake-up latency, tens of microseconds on some machines, as long as a short transfer.
    virtual void waitPrecisely(Duration d) { sleepFor(d); }

    void sleepMs(std::uint32_t ms) { sleepFor(std::chrono::milliseconds(ms)); }
};

// Wall-clock time; sleeping blocks the thread.
class RealClock final : public Clock {
  public:
    Duration now() const override;
    void sleepFor(Duration d) override;
    void waitPrecisely(Duration d) override;
};

// Virtual time: starts at zero and only moves when someone sleeps or advances it, at once.
// Threads may share one; their sleeps then add up.
class VirtualClock final : public Clock {
  public:
    Duration now() const override { return Duration(now_.load()); }
    void sleepFor(Duration d) override { advance(d); }
    void advance(Duration d) { now_ += d.count(); }

    // Total time spent in sleepFor/advance since construction (same as now()).
    Duration elapsed() const { return now(); }

  private:
    std::atomic<Duration::rep> now_{0};
};

}  // namespace norvane::platform
