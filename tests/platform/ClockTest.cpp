// SPDX-License-Identifier: MIT
// The virtual clock of several threads: a worker that keeps a time of its own moves only that
// time; the shared time (the bus's) keeps up with the slowest worker while they run and
// stands at the latest time any of them reached once they have all ended.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>
#include "tests/support/Latch.h"

#include "platform/Clock.h"

namespace norvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(ClockThreads, EachWorkersSleepsMoveOnlyItsOwnTime) {
    VirtualClock clock;
    clock.advance(1s);
    struct Seen {
        Clock::Duration start{};
        Clock::Duration end{};
    };
    std::vector<Seen> seen(3);
    {
        // started together: each from the time read when they were started, however late
        // its thread begins
        const auto startedAt = clock.sharedNow();
        std::vector<std::jthread> workers;
        for (std::size_t k = 0; k < seen.size(); ++k) {
            workers.emplace_back([&clock, &seen, k, startedAt] {
                const OwnTime own(clock, startedAt);
                seen[k].start = clock.now();
                // the waits of a device's update: many short sleeps
                for (std::size_t i = 0; i < (k + 1) * 100; ++i) {
                    clock.sleepFor(1ms);
                }
                seen[k].end = clock.now();
            });
        }
    }
    for (std::size_t k = 0; k < seen.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(seen[k].start, 1s);  // taken at the shared time
        EXPECT_EQ(seen[k].end - seen[k].start, std::chrono::milliseconds((k + 1) * 100));
    }
    // all ended: the shared time is the latest any of them reached
    EXPECT_EQ(clock.sharedNow(), 1300ms);
    EXPECT_EQ(clock.now(), 1300ms);
    clock.sleepFor(1s);  // a thread without a time of its own moves the shared time
    EXPECT_EQ(clock.sharedNow(), 2300ms);
}

TEST(ClockThreads, TheSharedTimeIsTheSlowestWorkersWhileTheyRun) {
    VirtualClock clock;
    clock.advance(1s);
    test::Latch started(2);
    test::Latch advanced(2);
    test::Latch fastMayEnd(1);
    test::Latch slowMayEnd(1);
    std::jthread fast([&] {
        const OwnTime own(clock);
        started.arrive_and_wait();
        clock.sleepFor(5s);
        advanced.count_down();
        fastMayEnd.wait();
    });
    std::jthread slow([&] {
        const OwnTime own(clock);
        started.arrive_and_wait();
        clock.sleepFor(2s);
        advanced.count_down();
        slowMayEnd.wait();
    });
    advanced.wait();
    EXPECT_EQ(clock.sharedNow(), 3s);  // the slow worker's time, not the fast one's
    EXPECT_EQ(clock.now(), 3s);        // a thread without a time of its own sees it too
    slowMayEnd.count_down();
    slow.join();
    EXPECT_EQ(clock.sharedNow(), 6s);  // now the one still running is the slowest
    fastMayEnd.count_down();
    fast.join();
    EXPECT_EQ(clock.sharedNow(), 6s);  // and it stays reached
}

TEST(ClockThreads, AWorkerTakingItsOwnTimeTwiceKeepsOne) {
    VirtualClock clock;
    std::jthread worker([&] {
        const OwnTime outer(clock);
        clock.sleepFor(1s);
        {
            const OwnTime inner(clock);
            clock.sleepFor(1s);
        }
        EXPECT_EQ(clock.now(), 2s);  // the inner one ending did not end the worker's time
        clock.sleepFor(1s);
        EXPECT_EQ(clock.now(), 3s);
    });
    worker.join();
    EXPECT_EQ(clock.sharedNow(), 3s);
}

TEST(ClockThreads, TheRealClockIsOneTimeForEveryThread) {
    RealClock clock;
    const OwnTime own(clock);  // nothing to keep apart on real time
    const auto before = clock.now();
    EXPECT_GE(clock.sharedNow(), before);
}

}  // namespace
}  // namespace norvane::platform
