// SPDX-License-Identifier: MIT
// Firmware updates through the command line's own code path against the simulated chip on
// the real clock, with a modelled bus time per control transfer.
//
//   cli_update_bench realclock   one 256 KiB update: real time / the same run's modelled time
//   cli_update_bench scaling     update --all of 1, 2, 4, 8 and 16 devices: time(N) / time(1)
//   cli_update_bench             both

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cli/Commands.h"
#include "cli/ConsoleView.h"
#include "cli/Session.h"
#include "cli/UpdateAll.h"

namespace {

using namespace norvane;
using namespace norvane::cli;
using Seconds = std::chrono::duration<double>;

// Runs the command line's update functions against simulated devices and prints ratios of times.
// realClock() does one 256 KiB update on a virtual clock and again on the real one, then divides
// the two. scaling() updates growing numbers of devices at once and divides each time by the
// one-device time. Each measurement builds its own Session from simulation(), with the same bus
// time per transfer, so that only the clock or the device count differs. The goals are printed for
// the reader and do not affect the exit code.
constexpr std::uint32_t kBusMicroseconds = 125;

// The size is part of the file name, so the 256 KiB and 64 KiB images get separate files when both
// modes run.
std::string writeImage(std::size_t size) {
    const auto path = (std::filesystem::temp_directory_path() /
                       ("norvane-bench-" + std::to_string(size) + ".bin"))
                          .string();
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The cast keeps the low 8 bits: i = 0 gives 7, i = 1 gives 20, and i = 20 gives 267,
        // stored as 11. As 13 is odd, the pattern passes through all 256 values before it repeats.
        bytes[i] = static_cast<char>(i * 13 + 7);
    }
    // The unnamed stream is closed at the end of this statement, so the data is written out before
    // a session opens the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

SimulationOptions simulation(bool virtualClock, int devices) {
    SimulationOptions sim;
    sim.enabled = true;
    sim.fast = virtualClock;
    sim.busMicroseconds = kBusMicroseconds;
    sim.devices = devices;
    return sim;
}

// One update as `norvane-cli --simulate update -y FILE` runs it; the time on the session's clock.
double updateOnce(bool virtualClock, const std::string& image) {
    Session session(simulation(virtualClock, 1), nullptr);
    ConsoleView view({.quiet = true, .assumeYes = true});
    Reporter out(true);
    // Both readings come from the session's own clock, so the same code yields modelled seconds or
    // real ones.
    const auto start = session.clock().now();
    if (updateDevice(session, image, view, out) != kExitOk) {
        std::fprintf(stderr, "the update failed\n");
        return -1;
    }
    return Seconds(session.clock().now() - start).count();
}

void realClock() {
    const auto image = writeImage(256 * 1024);
    const double modelled = updateOnce(true, image);
    const double real = updateOnce(false, image);
    std::printf("Whole update of a 256 KiB image, command line path, %u us per transfer\n",
                kBusMicroseconds);
    std::printf("  modelled (virtual clock) %8.3f s\n", modelled);
    std::printf("  real clock               %8.3f s\n", real);
    // For example, 4.0 s modelled and 4.1 s real give 1.025, within the goal.
    std::printf("  real / modelled          %8.3f   (goal <= 1.05)\n", real / modelled);
}

double updateAll(int devices, const std::string& image) {
    Session session(simulation(false, devices), nullptr);
    ConsoleView view({.quiet = true, .assumeYes = true});
    Reporter out(true);
    std::FILE* progress = std::tmpfile();
    // Timing starts after the session is built, so setting up the simulated devices is not
    // counted.
    const auto start = std::chrono::steady_clock::now();
    const int code =
        updateAllDevices(session, image, view, out, {.progress = progress, .update = {}});
    const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
    std::fclose(progress);
    if (code != kExitOk) {
        std::fprintf(stderr, "update --all of %d devices failed\n", devices);
    }
    return seconds;
}

void scaling() {
    constexpr std::size_t kImageSize = 64 * 1024;
    const auto image = writeImage(kImageSize);
    std::printf("update --all of a %zu KiB image, real clock, %u us per transfer, %u cores\n",
                kImageSize / 1024, kBusMicroseconds, std::thread::hardware_concurrency());
    std::printf("%8s %10s %12s\n", "devices", "time", "time/time1");
    double one = 0;
    double largest = 0;
    // The count 1 has to come first, because its time is the divisor for every row.
    for (int n : {1, 2, 4, 8, 16}) {
        const double t = updateAll(n, image);
        if (n == 1) {
            one = t;
        }
        // Overwritten on each pass, so after the loop it holds the ratio of the last count, 16,
        // which the goal line tests.
        largest = t / one;
        std::printf("%8d %8.3f s %12.3f\n", n, t, t / one);
        // Flushed so that each row appears as its run ends, even when the output goes to a pipe.
        std::fflush(stdout);
    }
    std::printf("goal: time(16)/time(1) <= 1.15: %s\n", largest <= 1.15 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode.empty() || mode == "realclock") {
        realClock();
    }
    if (mode.empty() || mode == "scaling") {
        scaling();
    }
    return 0;
}
