#include "ui/SimulateOptions.h"

#include <algorithm>
#include <chrono>

#include "sim/SpiFlash.h"

namespace norvane::ui {

namespace {

// "--name=value" or "--name value"; advances i past what it took.
std::optional<std::string> valueOf(const std::vector<std::string>& args, std::size_t& i,
                                   const std::string& name, std::string& error) {
    const std::string& arg = args[i];
    if (arg.rfind(name + "=", 0) == 0) {
        return arg.substr(name.size() + 1);
    }
    if (arg != name) {
        return std::nullopt;
    }
    if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return std::nullopt;
    }
    return args[++i];
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine line;
    line.engineering = std::find(args.begin(), args.end(), "--engineering") != args.end();
    if (std::find(args.begin(), args.end(), "--simulate") == args.end()) {
        return line;
    }
    line.options.simulate = true;
    for (std::size_t i = 0; i < args.size() && line.error.empty(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--simulate" || arg == "--engineering") {
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            line.help = true;
            continue;
        }
        if (auto flash = valueOf(args, i, "--sim-flash", line.error)) {
            if (sim::findFlashProfile(*flash) == nullptr) {
                line.error = "unknown flash profile: " + *flash;
            }
            line.options.flashProfile = *flash;
            continue;
        }
        if (auto mode = valueOf(args, i, "--sim-mode", line.error)) {
            if (*mode == "boot") {
                line.options.mode = sim::DeviceMode::Boot;
            } else if (*mode == "audio") {
                line.options.mode = sim::DeviceMode::Audio;
            } else {
                line.error = "--sim-mode takes boot or audio, not " + *mode;
            }
            continue;
        }
        if (line.error.empty()) {
            line.error = "unknown option: " + arg;
        }
    }
    return line;
}

sim::SimulationSettings simulationSettings(const SimulateOptions& options) {
    sim::SimulationSettings settings;
    settings.flashProfile = options.flashProfile;
    settings.mode = options.mode;
    return settings;
}

sim::DeviceConfig simulatedDevice(const SimulateOptions& options) {
    return sim::deviceConfigFor(simulationSettings(options));
}

}  // namespace norvane::ui
