// SPDX-License-Identifier: MIT
#pragma once

// The simulation options of both programs (--simulate and every --sim-* option): one table of
// their names, values, help texts and checks, read the same way by the command line (through
// its CLI11 front) and by the window (through readSimulationArguments). A value is checked
// when it is read, so a typing error is refused before anything is plugged or sent.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Simulation.h"

namespace norvane::sim {

// "1.12", as --sim-version takes a firmware version.
std::string versionText(std::uint8_t major, std::uint8_t minor);

// The options as typed, each already checked on its own.
struct SimulationOptions {
    bool enabled = false;
    std::string flashProfile = std::string(kDefaultFlashProfile);
    std::string mode = std::string(modeName(kDefaultMode));  // "audio" or "boot"
    std::uint16_t pid = kDefaultAudioPid;  // audio-mode product; boot mode uses 0x6000
    std::uint16_t vid = kDefaultVid;
    // "fail-transfer=N", "unplug-after=N", "flash-busy", ...; "K:fault" for device K only.
    std::vector<std::string> faults;
    std::string stateFile;  // keep the simulated flash here between runs
    bool fast = false;      // virtual clock: no real waiting
    std::uint32_t busMicroseconds = kDefaultBusMicroseconds;  // modelled time of one transfer
    std::string firmwareVersion = versionText(kDefaultFirmwareMajor, kDefaultFirmwareMinor);
    std::string stream;                  // "RATE,STATUS": registers 0xA4 and 0xA6
    std::vector<std::string> i2cSlaves;  // addresses of register-file slaves (default 0x20)
    bool eeprom = false;                 // the simulated devices have their parameter EEPROM
    int devices = kDefaultDevices;       // independent devices on the simulated bus
    std::string plugPlan;  // "SECONDS:+K,SECONDS:-K,...": devices arriving and leaving
};

inline constexpr std::string_view kSimulateOption = "--simulate";
inline constexpr int kMaxSimulatedDevices = 64;
inline constexpr std::uint32_t kMaxBusMicroseconds = 1000000;

// One --sim-* option.
struct SimulationOption {
    std::string_view name;       // "--sim-flash"
    std::string_view valueName;  // "PROFILE"; empty for a flag, which takes no value
    std::string_view help;       // one line for the usage texts
    std::string defaultText;     // shown in the help; empty when there is none
    bool repeatable;
    // Checks one value and sets it in the options; a flag gets an empty value. Throws
    // std::invalid_argument with the reason, without the option's name.
    void (*apply)(SimulationOptions& options, std::string_view value);
};

// Every --sim-* option, in the order of the help texts.
std::span<const SimulationOption> simulationOptionTable();
// The row of an option by its name ("--sim-flash"), or nullptr.
const SimulationOption* findSimulationOption(std::string_view name);

// What no single value shows: a fault for a device beyond --sim-devices, a state file for
// more than one device, a firmware version or fault set in the struct directly. Throws
// std::invalid_argument with the reason.
void checkSimulationOptions(const SimulationOptions& options);

// The options as the settings the devices are built from; checks them as above.
SimulationSettings simulationSettings(const SimulationOptions& options);

// The arguments of a program without its own option parser (the window): --simulate and
// the --sim-* options ("--sim-flash c2-32" or "--sim-flash=c2-32") are taken off, every other
// argument is given back in `rest`, in order.
struct SimulationArguments {
    SimulationOptions options;
    std::vector<std::string> rest;
    // Not empty: the arguments were refused, e.g. "--sim-devices: must be a number in
    // 1..64 ...", "--sim-mode needs a value", "--sim-fault: needs --simulate".
    std::string error;
};
SimulationArguments readSimulationArguments(const std::vector<std::string>& args);

// The usage lines of --simulate and every --sim-* option, for a program's help text.
std::string simulationUsage();

}  // namespace norvane::sim
