// sleep_bench: how long the real clock's sleepMs(1) lasts, the sleep an update makes after
// every programmed chunk. Prints the mean and the 99th percentile over 200 sleeps.
//   sleep_bench [--check]   with --check, exit code 1 when the mean is 2 ms or more
// Run under Wine by scripts/test-windows.sh: Windows' default 15.6 ms timer tick would make
// every 1 ms sleep last a whole tick.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/Clock.h"

int main(int argc, char** argv) {
    const bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
    norvane::platform::RealClock clock;
    clock.sleepMs(1);  // the first sleep sets up the timer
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
    const double mean = sum / kSleeps;
    std::sort(ms.begin(), ms.end());
    const double p99 = ms[static_cast<std::size_t>(kSleeps * 99 / 100) - 1];
    std::printf("sleepMs(1) over %d sleeps: mean %.3f ms, 99th percentile %.3f ms\n", kSleeps, mean,
                p99);
    if (check && mean >= 2.0) {
        std::fprintf(stderr, "sleepMs(1) lasts %.3f ms on average; it must stay under 2 ms\n",
                     mean);
        return 1;
    }
    return 0;
}
