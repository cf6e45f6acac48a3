// SPDX-License-Identifier: MIT
#pragma once

// A timed plan of simulated devices arriving and leaving: "2:+1,2.5:+2,30:-1" plugs device 1
// at 2 s, device 2 at 2.5 s and unplugs device 1 at 30 s, counted from the moment the plan is
// handed to the backend, on the backend's clock (real or virtual).

#include <chrono>
#include <string_view>
#include <vector>

namespace norvane::sim {

struct PlugEvent {
    std::chrono::nanoseconds at{0};  // from the start of the plan
    int device = 0;                  // 1, 2, ... as the devices are numbered
    bool attach = false;             // plugged in; else pulled out

    bool operator==(const PlugEvent&) const = default;
};

// Reads "SECONDS:+K" / "SECONDS:-K" entries separated by commas (seconds may have decimals),
// in order of time (entries at one time keep their written order). A device the plan names
// starts unplugged unless the plan plugs it at 0. Throws std::invalid_argument naming the
// entry for bad syntax, a device beyond `devices`, plugging a device that is plugged or
// pulling one that is not.
std::vector<PlugEvent> parsePlugPlan(std::string_view text, int devices);

}  // namespace norvane::sim
