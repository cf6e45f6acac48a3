// SPDX-License-Identifier: MIT
#pragma once

// The station's options of both programs (`norvane-cli station` and `norvane-gui --station`):
// one table of their names, values, help texts and checks, read by the command line's CLI11
// front and by the window's own argument reader, so a shift is set up the same way in both.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvane::updating {

// The options as typed, each already checked.
struct StationChoices {
    int count = 0;        // --count: the units to update
    int maxAttempts = 0;  // --max-attempts: failed updates before a unit is set aside
    bool reflash = false;
    std::optional<std::string> expectVersion;  // "1.13", as the device reports it
    std::vector<std::string> allowedSha256;    // lower-case hexadecimal
    bool requireHistory = false;
    std::string operatorName;
    std::string stationId;  // empty: the host name
    bool noBell = false;
};

struct StationOption {
    std::string_view name;       // "--count"
    std::string_view valueName;  // "N"; empty for a flag
    std::string_view help;
    bool repeatable;
    // Checks one value and sets it; a flag gets an empty value. Throws std::invalid_argument
    // with the reason, without the option's name.
    void (*apply)(StationChoices& choices, std::string_view value);
};

std::span<const StationOption> stationOptionTable();
const StationOption* findStationOption(std::string_view name);

// The arguments of a program without its own option parser (the window): the station's options
// ("--count 4" or "--count=4") are taken off, every other argument is given back in `rest`.
struct StationArguments {
    StationChoices choices;
    std::vector<std::string> rest;
    std::string error;  // not empty: refused ("--count: must be a number in 1..1000000")
};
[[nodiscard]] StationArguments readStationArguments(const std::vector<std::string>& args);

// The usage lines of the station's options, for the window's help text.
[[nodiscard]] std::string stationUsage();

// The station id recorded: the one given, else this machine's name.
[[nodiscard]] std::string stationIdOf(const StationChoices& choices);

}  // namespace norvane::updating
