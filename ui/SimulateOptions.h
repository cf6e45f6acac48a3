// SPDX-License-Identifier: MIT
#pragma once

// The window's command line: --engineering, --help, --version, Qt's own options, and the
// simulation options the command line takes too (--simulate and every --sim-*), read by the
// one table of sim/SimulationOptions.h. It is read before the application object exists, so
// a refused command line is reported (exit code 2, the usage on the error output) without a
// display.

#include <string>
#include <vector>

#include "sim/DeviceConfig.h"
#include "sim/SimulationOptions.h"

namespace norvane::ui {

struct CommandLine {
    sim::SimulationOptions simulation;
    // Show the engineering pages after start-up (the shipped window hides them).
    bool engineering = false;
    bool help = false;
    bool version = false;
    // Qt's own options ("-platform offscreen", "-style=fusion", ...), handed to the
    // application object in the order given.
    std::vector<std::string> qtArguments;
    std::string error;  // not empty: the command line was refused
};

// Reads the arguments (without the program name).
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The window's --help.
std::string commandLineUsage();

// The simulated device the options describe (device 1 of the simulated bus).
sim::DeviceConfig simulatedDevice(const sim::SimulationOptions& options);

}  // namespace norvane::ui
