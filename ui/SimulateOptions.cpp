#include "ui/SimulateOptions.h"

#include <algorithm>
#include <chrono>

#include "sim/SpiFlash.h"

namespace norvane::ui {

namespace {

constexpr std::uint16_t kVendor = 0x2fc6;
constexpr std::uint16_t kAudioProduct = 0xf080;
constexpr std::uint16_t kBootProduct = 0x6000;
constexpr std::uint8_t kFirmwareMajor = 1;
constexpr std::uint8_t kFirmwareMinor = 12;
// What one control transfer takes on a full-speed bus, so that the update takes a while.
constexpr auto kBusTime = std::chrono::microseconds(125);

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
    if (std::find(args.begin(), args.end(), "--simulate") == args.end()) {
        return line;
    }
    line.options.simulate = true;
    for (std::size_t i = 0; i < args.size() && line.error.empty(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--simulate") {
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

sim::DeviceConfig simulatedDevice(const SimulateOptions& options) {
    sim::DeviceConfig config;
    config.vid = kVendor;
    config.pid = options.mode == sim::DeviceMode::Boot ? kBootProduct : kAudioProduct;
    config.mode = options.mode;
    config.flashProfile = options.flashProfile;
    config.firmwareMajor = kFirmwareMajor;
    config.firmwareMinor = kFirmwareMinor;
    config.faults.busTime = kBusTime;
    return config;
}

}  // namespace norvane::ui
