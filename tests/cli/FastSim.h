// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "cli/Session.h"

namespace norvane::cli {

// A simulated device on virtual time with a bus that costs nothing: the command line's tests
// run at the speed of the code.
inline SimulationOptions fastSim(const std::string& flashProfile = "c2-256") {
    SimulationOptions sim;
    sim.enabled = true;
    sim.fast = true;
    sim.flashProfile = flashProfile;
    sim.busMicroseconds = 0;
    return sim;
}

}  // namespace norvane::cli
