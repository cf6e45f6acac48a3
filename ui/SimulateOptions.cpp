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

struct QtOption {
    std::string_view name;  // with one dash; Qt takes two as well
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
    if (arg.starts_with("--")) {
        arg.remove_prefix(1);
    }
    const auto eq = arg.find('=');
    valueAttached = eq != std::string_view::npos;
    const auto name = arg.substr(0, eq);
    for (const auto& option : kQtOptions) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    sim::SimulationArguments read = sim::readSimulationArguments(args);
    line.simulation = read.options;
    line.error = read.error;
    const std::vector<std::string>& rest = read.rest;
    for (std::size_t i = 0; i < rest.size() && line.error.empty(); ++i) {
        const std::string& arg = rest[i];
        if (arg == "--engineering") {
            line.engineering = true;
        } else if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (arg == "--version") {
            line.version = true;
        } else if (bool attached = false; const QtOption* qt = findQtOption(arg, attached)) {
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
    return line;
}

std::string commandLineUsage() {
    return "Usage: norvane-gui [--engineering] [--simulate [--sim-OPTION VALUE ...]]\n"
           "  --engineering               also show the engineering pages (registers, I2C, "
           "ISP,\n"
           "                              parameters, information, bin file) below the update\n"
           "                              panel\n" +
           sim::simulationUsage() +
           "  --help                      show this help and exit\n"
           "  --version                   show the version and exit\n"
           "The --sim-* options need --simulate and are those of norvane-cli. Qt's own options\n"
           "(-platform NAME, -style NAME, ...) are passed on to Qt.\n";
}

sim::DeviceConfig simulatedDevice(const sim::SimulationOptions& options) {
    return sim::deviceConfigFor(sim::simulationSettings(options));
}

}  // namespace norvane::ui
