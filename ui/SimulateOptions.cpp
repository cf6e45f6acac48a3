// SPDX-License-Identifier: MIT
#include "ui/SimulateOptions.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

#include "platform/Echo.h"
#include "sim/Simulation.h"

namespace norvane::ui {

namespace {

// Turns the program's arguments into a CommandLine and supplies the matching help text and
// simulated device. The arguments pass through three readers in turn: the simulation options, the
// station options, then a loop here over what both left, which also collects Qt's options for the
// application object. Refusals are not thrown but put in CommandLine::error, where the first one
// stays. Combinations of options are checked only after the loop, once everything given is known.
struct QtOption {
    std::string_view name;  // with one dash; Qt takes two as well
    // When true and no "=value" is attached, the following argument belongs to the option too.
    bool takesValue;
};

// The options the application object takes off the command line itself.
constexpr std::array<QtOption, 21> kQtOptions = {{
    {"-platform", true},
    {"-platformpluginpath", true},
    {"-platformtheme", true},
    {"-plugin", true},
    {"-qwindowgeometry", true},
    {"-geometry", true},
    {"-qwindowtitle", true},
    {"-title", true},
    {"-qwindowicon", true},
    {"-icon", true},
    {"-display", true},
    {"-style", true},
    {"-stylesheet", true},
    {"-session", true},
    {"-name", true},
    {"-reverse", false},
    {"-widgetcount", false},
    {"-nograb", false},
    {"-dograb", false},
    {"-sync", false},
    {"-qmljsdebugger", false},
}};

// The Qt option an argument names ("-style", "--style", "-style=fusion"), or nullptr.
const QtOption* findQtOption(std::string_view arg, bool& valueAttached) {
    // The table has one dash, so "--style" is compared as "-style".
    if (arg.starts_with("--")) {
        arg.remove_prefix(1);
    }
    const auto eq = arg.find('=');
    valueAttached = eq != std::string_view::npos;
    // Without "=" eq is npos and substr() keeps the whole argument; "-style=fusion" gives "-style"
    // with valueAttached set.
    const auto name = arg.substr(0, eq);
    for (const auto& option : kQtOptions) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

// Callers must look at error first: after a refusal the other fields hold only what was read up to
// then.
CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    sim::SimulationArguments read = sim::readSimulationArguments(args);
    line.simulation = read.options;
    line.error = read.error;
    updating::StationArguments station = updating::readStationArguments(read.rest);
    line.station = station.choices;
    // A simulation error takes precedence over a station error.
    if (line.error.empty()) {
        line.error = station.error;
    }
    // The station reader hands back what it did not take, so a shorter list means that at least
    // one station option was given.
    const bool stationOptionGiven = station.rest.size() != read.rest.size();
    std::vector<std::string> rest = station.rest;
    // the station's FILE may come after every option: seen once --station is
    bool stationMode = false;
    // Looking ahead lets "fw.bin --station" work: the loop meets fw.bin first and would otherwise
    // refuse it as an unknown option.
    for (const auto& arg : rest) {
        stationMode = stationMode || arg == "--station" || arg.starts_with("--station=");
    }
    // Advances the loop's own index, so the value is not read again as an option. At the end of
    // the list it sets the error, which also ends the loop.
    const auto valueOf = [&](std::size_t& i,
                             const std::string& name) -> std::optional<std::string> {
        if (i + 1 >= rest.size()) {
            line.error = name + " needs a value";
            return std::nullopt;
        }
        return rest[++i];
    };
    for (std::size_t i = 0; i < rest.size() && line.error.empty(); ++i) {
        const std::string& arg = rest[i];
        if (arg == "--engineering") {
            line.engineering = true;
        } else if (arg == "--station") {
            // FILE right after it, or anywhere as the one argument that is not an option
            stationMode = true;
            // In "--station --no-history fw.bin" the next argument starts with a dash and is left
            // alone; fw.bin is picked up later by the branch below.
            if (i + 1 < rest.size() && !rest[i + 1].starts_with("-")) {
                line.stationFile = rest[++i];
            }
        } else if (stationMode && !arg.starts_with("-") && !line.stationFile) {
            line.stationFile = arg;
        } else if (arg.starts_with("--station=")) {
            // A bare "--station=" stores an empty name, which the check after the loop refuses.
            line.stationFile = arg.substr(std::string_view("--station=").size());
        } else if (arg == "--history") {
            line.historyFile = valueOf(i, arg);
        } else if (arg.starts_with("--history=")) {
            line.historyFile = arg.substr(std::string_view("--history=").size());
        } else if (arg == "--no-history") {
            line.noHistory = true;
        } else if (arg == "--help" || arg == "-h") {
            // Reading goes on after --help, so a later unknown option still sets error beside
            // help.
            line.help = true;
        } else if (arg == "--version") {
            line.version = true;
        } else if (bool attached = false; const QtOption* qt = findQtOption(arg, attached)) {
            // Kept as typed, with its dashes and any attached value, since Qt parses it again.
            // "-style fusion" becomes two entries, "-style=fusion" one.
            line.qtArguments.push_back(arg);
            if (qt->takesValue && !attached) {
                if (i + 1 >= rest.size()) {
                    line.error = arg + " needs a value";
                    break;
                }
                line.qtArguments.push_back(rest[++i]);
            }
        } else {
            line.error = "unknown option \"" + platform::echo(arg) + "\"";
        }
    }
    // Each of these checks requires an empty error, so an earlier message is not overwritten.
    if (line.error.empty() && !stationMode &&
        (stationOptionGiven || line.historyFile || line.noHistory)) {
        line.error = "the station's options and --history need --station FILE";
    }
    if (line.error.empty() && stationMode && (!line.stationFile || line.stationFile->empty())) {
        line.error = "--station needs a firmware file";
    }
    if (line.error.empty() && line.historyFile && line.noHistory) {
        line.error = "--history and --no-history exclude each other";
    }
    // Testing stationFile is enough here: the check above has already refused station mode without
    // a file.
    if (line.error.empty() && line.stationFile && line.engineering) {
        line.error = "--engineering and --station exclude each other";
    }
    return line;
}

// The simulation and station parts come from the modules that read those options. The rest is
// written by hand, so an option added to the loop in parseCommandLine() needs its line here as
// well.
std::string commandLineUsage() {
    return "Usage: norvane-gui [--engineering] [--simulate [--sim-OPTION VALUE ...]]\n"
           "  or:  norvane-gui --station [STATION-OPTION ...] [--simulate ...] FILE\n"
           "  --engineering               also show the engineering pages (registers, I2C, "
           "ISP,\n"
           "                              parameters, information, bin file) below the update\n"
           "                              panel\n" +
           sim::simulationUsage() +
           "  --station                   the station window: update every unit plugged in "
           "with\n"
           "                              FILE, a tile per socket, until closed; with the\n"
           "                              station's options of norvane-cli station:\n" +
           updating::stationUsage() +
           "  --history FILE              the station's update history (default: the user's)\n"
           "  --no-history                keep no history\n"
           "  --help                      show this help and exit\n"
           "  --version                   show the version and exit\n"
           "The --sim-* options need --simulate and are those of norvane-cli. Qt's own options\n"
           "(-platform NAME, -style NAME, ...) are passed on to Qt.\n";
}

sim::DeviceConfig simulatedDevice(const sim::SimulationOptions& options) {
    return sim::deviceConfigFor(sim::simulationSettings(options));
}

}  // namespace norvane::ui
