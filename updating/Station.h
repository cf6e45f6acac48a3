// SPDX-License-Identifier: MIT
#pragma once

// A station that updates every unit plugged into it, and the state its boards draw: one
// socket per port, the units of the shift and their attempts. Without threads or clocks of its
// own: it is shown what is on the bus, told how each update went, and says which units to
// update now.
//
// A unit is known by its serial, and where it reports none (boot mode) by the serial its port
// last gave in this shift. A socket holds its unit from the moment it is plugged in until the
// port is seen empty: the update job follows its own unit through every re-enumeration, so
// once it has ended a port that is empty at a look was emptied by hand. A unit that passed and
// comes back is "already updated" and not flashed again (unless asked to); one that failed is
// retried when it is plugged in again, up to the attempts allowed, then set aside.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/KnownDevices.h"
#include "updating/ShiftSummary.h"
#include "updating/UpdateJob.h"
#include "updating/UpdateProgress.h"

namespace norvane::updating {

// What a socket's unit is told to do, in every face's words.
inline constexpr std::string_view kRetryAdvice = "unplug and plug in again to retry";
inline constexpr std::string_view kSetAsideText = "quarantine: set aside";
inline constexpr std::string_view kAlreadyUpdatedText = "already updated";
inline constexpr std::string_view kRemoveAdvice = "remove the unit";

// Where a device is attached: its port, or its interface path on a backend that gives no port
// (the path then changes with the mode; the unit's serial tells it is the one updated).
const std::string& placeOf(const PresentDevice& device);

// Places in the order people count them: "1-2" before "1-10".
[[nodiscard]] bool placeBefore(std::string_view a, std::string_view b);

enum class SocketState {
    Waiting,             // nothing in it (or a unit the station does not take now)
    Running,             // its unit is being updated
    Passed,              // updated and verified: remove the unit
    PassedWithWarnings,  // verified, with warnings: remove the unit
    Failed,              // unplug and plug in again to retry
    SetAside,            // failed as often as allowed: set aside
    AlreadyUpdated,      // passed earlier in the shift, put back: remove the unit
};

struct Socket {
    std::string place;
    SocketState state = SocketState::Waiting;
    std::string unit;                   // unitKeyOf; empty while waiting
    std::optional<std::string> serial;  // the unit's own, as last seen
    int attempts = 0;                   // the unit's updates in this shift
    ProgressPoint progress;             // while running
    std::optional<std::string> versionAfter;
    // Failed, set aside: why; passed with warnings: the warnings.
    std::string cause;
    std::chrono::system_clock::time_point since{};  // when it took this state
};

struct StationSettings {
    int count = 0;         // > 0: the units to update; the station ends when all have ended
    int maxAttempts = 0;   // > 0: a unit that failed this often is set aside
    bool reflash = false;  // a unit that passed and comes back is updated again
};

// What the station's boards draw.
struct StationBoard {
    std::vector<Socket> sockets;  // every place seen in the shift, in placeBefore order
    ShiftSummary summary;         // of the updates that have ended
    int running = 0;
    bool taking = true;
};

class Station {
  public:
    using WallTime = std::chrono::system_clock::time_point;

    explicit Station(StationSettings settings = {}) : settings_(settings) {}

    struct Look {
        std::vector<PresentDevice> start;         // attached and to be updated now
        std::vector<std::string> pulledOut;       // places whose unit left
        std::vector<std::string> alreadyUpdated;  // places where a unit that passed came back
        std::vector<std::string> setAside;        // places where a unit past its attempts came
    };
    // One look at the bus.
    [[nodiscard]] Look look(const std::vector<PresentDevice>& present, WallTime now);

    // How far the update at `place` has come.
    void progress(const std::string& place, const ProgressPoint& point);
    // The update at `place` ended, between `started` and `now`.
    void finished(const std::string& place, const UpdateOutcome& outcome, WallTime started,
                  WallTime now);

    // Take no new units (a signal): the running updates go on.
    void stop() { stopped_ = true; }
    [[nodiscard]] bool taking() const;
    // Nothing more will be started and nothing runs: the station may end.
    [[nodiscard]] bool done() const { return !taking() && running_ == 0; }
    [[nodiscard]] int running() const { return running_; }
    [[nodiscard]] const std::vector<Attempt>& attempts() const { return attempts_; }
    [[nodiscard]] StationBoard board() const;
    // The socket at `place` as it stands (a waiting one when the place was never seen).
    [[nodiscard]] Socket socketAt(const std::string& place) const;

  private:
    struct Unit {
        int attempts = 0;
        bool passed = false;    // the last update passed (without warnings)
        bool finished = false;  // passed (with warnings or not) or set aside: --count's end
    };
    // The unit `device` is: its serial, else the one its place last gave.
    std::string unitOf(const PresentDevice& device, const Socket& socket) const;
    [[nodiscard]] bool countReached() const;
    [[nodiscard]] bool updatingUnitWithoutSerial() const;

    StationSettings settings_;
    bool stopped_ = false;
    int running_ = 0;
    std::map<std::string, Socket> sockets_;            // by place
    std::map<std::string, std::string> lastSerialAt_;  // by place
    std::map<std::string, Unit> units_;                // by unit key
    std::vector<Attempt> attempts_;
};

}  // namespace norvane::updating
