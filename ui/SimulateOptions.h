// SPDX-License-Identifier: MIT
#pragma once

// The window's command line: --engineering, --help, --version, Qt's own options, the
// simulation options the command line takes too (--simulate and every --sim-*), read by the
// one table of sim/SimulationOptions.h, and --station FILE with the station's options of
// updating/StationOptions.h. It is read before the application object exists, so
// a refused command line is reported (exit code 2, the usage on the error output) without a
// display.

#include <optional>
#include <string>
#include <vector>

#include "sim/DeviceConfig.h"
#include "sim/SimulationOptions.h"
#include "updating/StationOptions.h"

namespace norvane::ui {

struct CommandLine {
    sim::SimulationOptions simulation;
    // Show the engineering pages after start-up (the shipped window hides them).
    bool engineering = false;
    // --station FILE: the station window, updating every unit plugged in with FILE, with the
    // station's options (those of norvane-cli station).
    std::optional<std::string> stationFile;
    updating::StationChoices station;
    // --history FILE, --no-history: where the station's records go (the default history
    // otherwise).
    std::optional<std::string> historyFile;
    bool noHistory = false;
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
