#pragma once

// The one command line the window takes: --simulate runs it against the simulated chip.

#include <optional>
#include <string>
#include <vector>

#include "sim/DeviceConfig.h"
#include "sim/Simulation.h"

namespace norvane::ui {

struct SimulateOptions {
    bool simulate = false;
    std::string flashProfile = "c2-256";
    sim::DeviceMode mode = sim::DeviceMode::Audio;
};

struct CommandLine {
    SimulateOptions options;
    // Show the engineering pages after start-up (the shipped window hides them).
    bool engineering = false;
    bool help = false;
    std::string error;  // not empty: the command line was refused
};

inline constexpr const char* kCommandLineUsage =
    "Usage: norvane-gui [--engineering] [--simulate [--sim-flash PROFILE] "
    "[--sim-mode boot|audio]]\n"
    "  --engineering        also show the engineering pages (registers, I2C, ISP, parameters,\n"
    "                       information, bin file) below the update panel\n"
    "  --simulate           run against a simulated device instead of the hardware\n"
    "  --sim-flash PROFILE  flash part of the simulated device (c2-256, c2-32, ef-256, bf-aai)\n"
    "  --sim-mode MODE      audio: the device runs its firmware (default);\n"
    "                       boot: it waits in firmware-update mode\n"
    "  --help               show this help and exit\n"
    "  --version            show the version and exit\n";

// Reads the arguments (without the program name, Qt's own options already taken off).
// Without --simulate the program takes no command line but --engineering: everything else
// is ignored.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The options as the simulation settings the command line also builds its devices from.
sim::SimulationSettings simulationSettings(const SimulateOptions& options);

// The simulated device the options describe: product 0xF080 (audio) or 0x6000 (boot) of
// vendor 0x2FC6, firmware 1.12, 125 us per control transfer.
sim::DeviceConfig simulatedDevice(const SimulateOptions& options);

}  // namespace norvane::ui
