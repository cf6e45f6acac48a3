#include "cli/Session.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "cli/Echo.h"
#include "cli/Numbers.h"
#include "platform/HardwareDeviceIo.h"
#include "platform/OutputFile.h"
#include "sim/FlashFile.h"
#include "sim/SimBackend.h"
#include "sim/Simulation.h"

namespace norvane::cli {
namespace {

bool allOf(std::string_view text, bool (*accept)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), accept);
}
bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

std::pair<std::uint8_t, std::uint8_t> parseVersion(const std::string& text) {
    const auto dot = text.find('.');
    if (dot != std::string::npos) {
        const std::string major = text.substr(0, dot);
        const std::string minor = text.substr(dot + 1);
        if (allOf(major, isDecimalDigit) && allOf(minor, isDecimalDigit) && major.size() <= 3 &&
            minor.size() <= 3) {
            const auto a = std::stoul(major);
            const auto b = std::stoul(minor);
            if (a < 256 && b < 256) {
                return {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
            }
        }
    }
    throw std::invalid_argument(
        "firmware version must look like 1.12 (two numbers up to 255), not " + echo(text));
}

// "RATE,STATUS" -> the three stream registers 0xA4, 0xA5 (0) and 0xA6.
std::array<std::uint8_t, 3> parseStream(const std::string& text) {
    const auto comma = text.find(',');
    if (comma == std::string::npos) {
        throw std::invalid_argument("--sim-stream takes RATE,STATUS (e.g. 0x04,0x01), not " +
                                    echo(text));
    }
    return {parseByte(text.substr(0, comma), "the stream rate"), 0,
            parseByte(text.substr(comma + 1), "the stream status")};
}

// The command line's text options as the simulation's settings.
sim::SimulationSettings simulationSettings(const SimulationOptions& options) {
    if (options.mode != "audio" && options.mode != "boot") {
        throw std::invalid_argument("simulated mode must be audio or boot, not " + options.mode);
    }
    sim::SimulationSettings settings;
    settings.flashProfile = options.flashProfile;
    settings.mode = options.mode == "boot" ? sim::DeviceMode::Boot : sim::DeviceMode::Audio;
    settings.pid = options.pid;
    settings.vid = options.vid;
    settings.busTime = std::chrono::microseconds(options.busMicroseconds);
    settings.eeprom = options.eeprom;
    std::tie(settings.firmwareMajor, settings.firmwareMinor) =
        parseVersion(options.firmwareVersion);
    if (!options.stream.empty()) {
        settings.streamStatus = parseStream(options.stream);
    }
    for (const auto& text : options.i2cSlaves) {
        settings.i2cSlaves.push_back(parseI2cAddress(text));
    }
    settings.faults = options.faults;
    settings.devices = options.devices;
    return settings;
}

}  // namespace

void checkSimulationOptions(const SimulationOptions& sim) {
    parseVersion(sim.firmwareVersion);
    sim::checkFaults(sim.faults, sim.devices);
}

namespace {

// A state file that cannot be written would be found out only after the run changed the
// flash: refuse it before anything is sent.
void requireWritableStateFile(const std::string& stateFile) {
    for (const std::string& path : {stateFile, stateFile + ".state"}) {
        const auto check = platform::checkOutputFile(path);
        if (!check.target) {
            throw std::invalid_argument("--sim-state: " + check.refusal);
        }
    }
}

// Two runs on one state file are one device: the file's path names it.
std::string lockKeyOfStateFile(const std::string& stateFile) {
    std::error_code ec;
    const auto path = std::filesystem::weakly_canonical(std::filesystem::absolute(stateFile), ec);
    return "sim-state:" + (ec ? stateFile : path.string());
}

}  // namespace

Session::Session(const SimulationOptions& sim, platform::TracingDeviceIo::Sink traceSink,
                 std::function<void(const std::string&)> waiting)
    : sim_(sim), image_(std::make_unique<FlashImage>()) {
    if (sim.fast) {
        clock_ = std::make_unique<platform::VirtualClock>();
    } else {
        clock_ = std::make_unique<platform::RealClock>();
    }
    sim::SimBackend* simBackend = nullptr;
    if (sim.enabled) {
        if (!sim.stateFile.empty() && sim.devices > 1) {
            throw std::invalid_argument(
                "--sim-state keeps the flash of one device; it cannot be used with "
                "--sim-devices above 1");
        }
        const auto settings = simulationSettings(sim);
        auto backend = std::make_unique<sim::SimBackend>(*clock_);
        simDevices_ = sim::plugSimulatedDevices(*backend, settings);
        simBackend = backend.get();
        backend_ = std::move(backend);
    } else {
        backend_ = platform::makeHardwareDeviceIo();
    }
    io_ = backend_.get();
    if (traceSink) {
        tracer_ = std::make_unique<platform::TracingDeviceIo>(*backend_, std::move(traceSink));
        io_ = tracer_.get();
    }
    device_ = std::make_unique<flash::DeviceContext>(*io_, *clock_);
    device_->claim.setWait(kDeviceWait, std::move(waiting));
    if (simBackend != nullptr && !sim.stateFile.empty()) {
        keepSimulatedFlash(*simBackend);
    }
}

void Session::keepSimulatedFlash(sim::SimBackend& backend) {
    const std::string& stateFile = sim_.stateFile;
    requireWritableStateFile(stateFile);
    // the file is read only once it is this program's
    backend.setLockKey(lockKeyOfStateFile(stateFile));
    if (const auto refused = claimDevice(); !refused.empty()) {
        throw DeviceInUse(refused + " (--sim-state " + stateFile + ")");
    }
    sim::SimDevice& device = *simDevices_.front();
    if (std::filesystem::exists(stateFile)) {
        std::string error;
        bool intact = true;
        if (!sim::loadFlashImage(device.chip().flash(), stateFile, &error, &intact)) {
            throw std::runtime_error("cannot load the simulated flash from " + stateFile + ": " +
                                     error);
        }
        if (!intact) {
            // an earlier run left the flash without firmware: no firmware starts
            device.chip().setFirmwareIntact(false);
            backend.powerCycle(device);
        }
    }
    // Keep the file up to date while an update changes the flash (it starts writing, an erase
    // or a programming run ends, ISP mode is left), so a run killed half-way leaves what a
    // real device would hold: that flash, and a device that comes back in boot mode.
    // A save that fails here is found again by the one at the end of the command.
    device.chip().setFirmwareJournal([this, &device](bool intact) {
        static_cast<void>(
            sim::saveFlashImage(device.chip().flash(), sim_.stateFile, nullptr, intact));
    });
}

Session::~Session() {
    if (claimed_) {
        device_->claim.give();
    }
}

std::string Session::claimDevice() {
    if (claimed_) {
        return {};
    }
    if (!device_->claimDevice()) {
        return device_->claim.refusal();
    }
    claimed_ = true;
    return {};
}

std::string Session::saveSimulatedFlash() {
    if (simDevices_.empty() || sim_.stateFile.empty()) {
        return {};
    }
    std::string error;
    if (!sim::saveFlashImage(simDevices_.front()->chip().flash(), sim_.stateFile, &error,
                             simDevices_.front()->chip().firmwareSurvivesPowerCut())) {
        return error;
    }
    return {};
}

std::string Session::backendName() const {
    if (simDevices_.size() > 1) {
        return std::to_string(simDevices_.size()) + " simulated chips (" + sim_.flashProfile + ")";
    }
    return !simDevices_.empty() ? "simulated chip (" + sim_.flashProfile + ")"
                                : platform::hardwareBackendName();
}

}  // namespace norvane::cli
