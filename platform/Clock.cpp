// SPDX-License-Identifier: MIT
#include "platform/Clock.h"

#include <algorithm>
#include <thread>

#ifdef _WIN32
#include <windows.h>
// timeBeginPeriod / timeEndPeriod (winmm)
#include <timeapi.h>
#elif defined(__linux__)
#include <sys/prctl.h>
#endif

namespace norvane::platform {

#ifdef _WIN32
namespace {

// Windows sleeps in ticks of the system timer, 15.6 ms by default: a 1 ms sleep would last
// a whole tick, and an update sleeps thousands of times. The program asks for 1 ms ticks
// from its first sleep until it exits.
class MillisecondTimerResolution {
  public:
    MillisecondTimerResolution() : raised_(timeBeginPeriod(1) == TIMERR_NOERROR) {}
    ~MillisecondTimerResolution() {
        if (raised_) {
            timeEndPeriod(1);
        }
    }
    MillisecondTimerResolution(const MillisecondTimerResolution&) = delete;
    MillisecondTimerResolution& operator=(const MillisecondTimerResolution&) = delete;

  private:
    bool raised_;
};

}  // namespace
#elif defined(__linux__)
namespace {

// Linux lets a sleeping thread wake up to 50 us late by default (its timer slack), so that
// wake-ups can be batched. An update sleeps after every programmed chunk and waits on every
// transfer: thousands of late wake-ups add up to seconds. Each thread that sleeps asks for
// the smallest slack once.
void takeTheSmallestTimerSlack() {
    thread_local const bool asked = [] {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        return true;
    }();
    (void)asked;
}

}  // namespace
#endif

Clock::Duration RealClock::now() const {
    return std::chrono::duration_cast<Duration>(
        std::chrono::steady_clock::now().time_since_epoch());
}

namespace {

void systemSleep(Clock::Duration d) {
#ifdef _WIN32
    // Sleep() for the whole milliseconds (the C++ library's sleep adds a millisecond of its
    // own there), then yield until the rest has passed.
    static const MillisecondTimerResolution resolution;
    const auto deadline = std::chrono::steady_clock::now() + d;
    const auto wholeMs = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    if (wholeMs > 0) {
        Sleep(static_cast<DWORD>(wholeMs));
    }
    while (std::chrono::steady_clock::now() < deadline) {
        SwitchToThread();
    }
#else
#ifdef __linux__
    takeTheSmallestTimerSlack();
#endif
    std::this_thread::sleep_for(d);
#endif
}

// Sleeps while the system's wake-up latency cannot make the wait late, then yields until
// the deadline.
void sleepThenYield(Clock::Duration d) {
    constexpr Clock::Duration kYieldedTail = std::chrono::microseconds(100);
    const auto deadline = std::chrono::steady_clock::now() + d;
    if (d > kYieldedTail) {
        systemSleep(d - kYieldedTail);
    }
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
}

}  // namespace

void RealClock::sleepFor(Duration d) {
    if (d.count() <= 0) {
        return;
    }
#ifdef _WIN32
    systemSleep(d);
#else
    // An update sleeps 1 ms after every programmed chunk, thousands of times; a wake-up late
    // by the system's latency each time would add up to seconds. Short sleeps end on time.
    constexpr Duration kShortSleep = std::chrono::milliseconds(2);
    if (d <= kShortSleep) {
        sleepThenYield(d);
    } else {
        systemSleep(d);
    }
#endif
}

void RealClock::waitPrecisely(Duration d) {
    if (d.count() > 0) {
        sleepThenYield(d);
    }
}

Clock::Duration VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    const auto own = own_.find(std::this_thread::get_id());
    return Duration(own != own_.end() ? own->second.time : sharedLocked());
}

Clock::Duration VirtualClock::sharedNow() const {
    std::lock_guard lock(mutex_);
    return Duration(sharedLocked());
}

void VirtualClock::advance(Duration d) {
    std::lock_guard lock(mutex_);
    const auto own = own_.find(std::this_thread::get_id());
    if (own != own_.end()) {
        own->second.time += d.count();
    } else {
        shared_ = sharedLocked() + d.count();
    }
}

Clock::Duration::rep VirtualClock::sharedLocked() const {
    if (own_.empty()) {
        return shared_;
    }
    auto slowest = own_.begin()->second.time;
    for (const auto& [thread, own] : own_) {
        slowest = std::min(slowest, own.time);
    }
    return std::max(shared_, slowest);
}

void VirtualClock::beginOwnTime(Duration from) {
    std::lock_guard lock(mutex_);
    const auto id = std::this_thread::get_id();
    const auto own = own_.find(id);
    if (own != own_.end()) {
        ++own->second.depth;
        return;
    }
    // the shared time does not go back for it: what it was stays reached
    shared_ = sharedLocked();
    own_.emplace(id, Own{from.count(), 1});
}

void VirtualClock::endOwnTime() {
    std::lock_guard lock(mutex_);
    const auto own = own_.find(std::this_thread::get_id());
    if (own == own_.end() || --own->second.depth > 0) {
        return;
    }
    // the shared time never goes back: what it is now stays reached
    shared_ = sharedLocked();
    latestEnded_ = std::max(latestEnded_, own->second.time);
    own_.erase(own);
    if (own_.empty()) {
        shared_ = std::max(shared_, latestEnded_);
        latestEnded_ = 0;
    }
}

}  // namespace norvane::platform
