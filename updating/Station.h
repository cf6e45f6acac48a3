// SPDX-License-Identifier: MIT
#pragma once

// The rules of a station that updates every device plugged into it, without threads or
// clocks of its own: it is shown what is on the bus and told when an update ends, and says
// which devices to update now and which were pulled out.
//
// A device is known by its port, and by its serial number where both sides have one. It is
// updated once per attachment: while and after its update it re-enumerates on the same port
// (boot mode without a serial number, then audio mode with it) and stays the device just
// updated until it is pulled out. A failed device stays failed until then; plugging it in
// again retries it.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/KnownDevices.h"

namespace norvane::updating {

// How long a device may be missing from its port after its update before the station takes
// it as pulled out: the time a device has to come back after leaving ISP mode.
inline constexpr std::chrono::milliseconds kReenumerationTime{3000};

// Where a device is attached: its port, or its interface path on a backend that gives no
// port (the path then changes with the mode, so such a device is taken again after its update
// only when it comes back on another path).
const std::string& placeOf(const PresentDevice& device);

struct StationTotals {
    int passed = 0;
    int failed = 0;
    int running = 0;
};

class StationRules {
  public:
    using Duration = std::chrono::nanoseconds;

    // count > 0: take no more than `count` devices, and end when they have finished.
    explicit StationRules(int count = 0) : count_(count) {}

    struct Look {
        std::vector<PresentDevice> start;    // attached and to be updated now
        std::vector<std::string> pulledOut;  // places whose device left
    };
    // One look at the bus at time `now`.
    [[nodiscard]] Look look(const std::vector<PresentDevice>& present, Duration now);

    // The update of the device at `place` (placeOf) ended.
    void finished(const std::string& place, bool passed, Duration now);

    // Take no new devices (a signal): the running updates go on.
    void stop() { stopped_ = true; }
    // New devices are still taken.
    bool taking() const;
    // Nothing more will be started and nothing runs: the station may end.
    bool done() const { return !taking() && totals_.running == 0; }
    StationTotals totals() const { return totals_; }

  private:
    enum class State { Updating, Passed, Failed };
    struct Attachment {
        std::optional<std::string> serial;
        State state = State::Updating;
        Duration finishedAt{0};
    };

    int count_;
    int started_ = 0;
    bool stopped_ = false;
    StationTotals totals_;
    std::map<std::string, Attachment> byPort_;
};

}  // namespace norvane::updating
