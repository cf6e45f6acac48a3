// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace norvane::platform {

// The one source of time: every wait in the program sleeps through it, and the simulated
// chip takes its busy times from it, so tests and benchmarks can run on virtual time.
class Clock {
  public:
    using Duration = std::chrono::nanoseconds;

    virtual ~Clock() = default;
    // Time since an arbitrary fixed origin, as the calling thread sees it.
    virtual Duration now() const = 0;
    virtual void sleepFor(Duration d) = 0;
    // A wait that ends on time rather than at least `d` later, at the cost of some processor
    // time: what a modelled bus transfer lasts. A plain sleep ends late by the system's
    // wake-up latency, tens of microseconds on some machines, as long as a short transfer.
    virtual void waitPrecisely(Duration d) { sleepFor(d); }
    // The time all threads share: what the bus of the simulated devices follows (their
    // arrivals and departures). On a real clock, now(); on a virtual clock, where a worker may
    // keep a time of its own (OwnTime), see VirtualClock.
    virtual Duration sharedNow() const { return now(); }

    void sleepMs(std::uint32_t ms) { sleepFor(std::chrono::milliseconds(ms)); }

  private:
    friend class OwnTime;
    // From begin to end the calling thread keeps a time of its own, starting at `from` (a
    // virtual clock); a real clock's threads all share one time anyway.
    virtual void beginOwnTime(Duration from) { static_cast<void>(from); }
    virtual void endOwnTime() {}
};

// For its lifetime the calling thread keeps a time of its own on `clock`: on a virtual clock
// its sleeps move only its own time, so one device's worker is not slowed down, nor sped
// up, by how many others run beside it. A worker of `update --all` or `station` holds one for
// its whole run. Nested on one thread, the outermost counts.
class OwnTime {
  public:
    // Starting at the shared time now.
    explicit OwnTime(Clock& clock) : OwnTime(clock, clock.sharedNow()) {}
    // Starting at `from`: the shared time the thread that started this worker read when it
    // did, so that workers started together start at one time however late each thread
    // begins to run (a time before the shared time holds the shared time where it is until
    // the worker has caught up).
    OwnTime(Clock& clock, Clock::Duration from) : clock_(clock) { clock_.beginOwnTime(from); }
    ~OwnTime() { clock_.endOwnTime(); }
    OwnTime(const OwnTime&) = delete;
    OwnTime& operator=(const OwnTime&) = delete;

  private:
    Clock& clock_;
};

// Wall-clock time; sleeping blocks the thread.
class RealClock final : public Clock {
  public:
    Duration now() const override;
    void sleepFor(Duration d) override;
    void waitPrecisely(Duration d) override;
};

// Virtual time: starts at zero and only moves when someone sleeps or advances it, at once.
//
// Made for several threads: a thread that holds an OwnTime has a time of its own, which
// starts where the OwnTime says (the shared time by default) and which only that thread's
// sleeps move. Every other thread lives on the shared time (the bus's), and their sleeps add
// up there, as they do for the one thread of a test. The shared time never goes back, and
// keeps up with the workers: while workers run it is the time the slowest of them has
// reached (the simulated bus is never ahead of a device being updated on it: a device pulled
// out at 5 s goes when every running update has reached 5 s, not earlier because one of them
// went faster in real time), and once the last one has ended, the latest time any of them
// reached. A thread without a time of its own should not sleep on it while workers run: its
// sleep would move the bus ahead of them.
class VirtualClock final : public Clock {
  public:
    Duration now() const override;
    void sleepFor(Duration d) override { advance(d); }
    // Moves the calling thread's time: its own, or else the shared time.
    void advance(Duration d);
    Duration sharedNow() const override;

    // Time the calling thread has spent in sleepFor/advance since construction (the same as
    // now()).
    Duration elapsed() const { return now(); }

  private:
    struct Own {
        Duration::rep time = 0;
        int depth = 0;  // nested OwnTime on the thread
    };

    void beginOwnTime(Duration from) override;
    void endOwnTime() override;
    Duration::rep sharedLocked() const;

    mutable std::mutex mutex_;
    Duration::rep shared_ = 0;
    Duration::rep latestEnded_ = 0;  // the latest time a worker that has ended reached
    std::map<std::thread::id, Own> own_;
};

}  // namespace norvane::platform
