// SPDX-License-Identifier: MIT
// sleep_bench: how long the real clock's sleepMs(1) lasts, the sleep an update makes after
// every programmed chunk. Prints the mean and the 99th percentile over 200 sleeps.
//   sleep_bench [--check]   with --check, exit code 1 when the mean is 2 ms or more in each
//                           of three rounds
// Run under Wine by scripts/test-windows.sh: Windows' default 15.6 ms timer tick would make
// every 1 ms sleep last a whole tick.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/Clock.h"

namespace {

struct Round {
    double mean = 0;
    double p99 = 0;
};

Round measureRound(norvane::platform::RealClock& clock) {
    constexpr int kSleeps = 200;
    std::vector<double> ms;
    ms.reserve(kSleeps);
    for (int i = 0; i < kSleeps; ++i) {
        const auto start = std::chrono::steady_clock::now();
        clock.sleepMs(1);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        ms.push_back(took.count());
    }
    double sum = 0;
    for (const double m : ms) {
        sum += m;
    }
    std::sort(ms.begin(), ms.end());
    return {sum / kSleeps, ms[static_cast<std::size_t>(kSleeps * 99 / 100) - 1]};
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
    norvane::platform::RealClock clock;
    clock.sleepMs(1);  // the first sleep sets up the timer
    // A busy machine can delay any one round; the default timer tick makes every round slow.
    // So the check passes when one of three rounds stays under 2 ms on average.
    constexpr int kRounds = 3;
    for (int round = 1; round <= kRounds; ++round) {
        const Round r = measureRound(clock);
        std::printf("sleepMs(1) over 200 sleeps: mean %.3f ms, 99th percentile %.3f ms\n", r.mean,
                    r.p99);
        if (!check || r.mean < 2.0) {
            return 0;
        }
    }
    std::fprintf(stderr,
                 "sleepMs(1) lasts 2 ms or more on average in every round; it must stay "
                 "under 2 ms\n");
    return 1;
}
