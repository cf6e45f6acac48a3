#include "cli/Session.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "cli/Numbers.h"
#include "platform/HardwareDeviceIo.h"
#include "sim/FlashFile.h"
#include "sim/SimBackend.h"

namespace norvane::cli {
namespace {

bool allOf(std::string_view text, bool (*accept)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), accept);
}
bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A positive count written in decimal or with 0x: no sign, no blanks, nothing after it.
std::uint64_t parseCount(const std::string& fault, const std::string& text) {
    const bool hex = text.starts_with("0x") || text.starts_with("0X");
    const std::string_view digits = hex ? std::string_view(text).substr(2) : text;
    if (hex ? allOf(digits, isHexDigit) : allOf(digits, isDecimalDigit)) {
        try {
            const auto n = std::stoull(std::string(digits), nullptr, hex ? 16 : 10);
            if (n > 0) {
                return n;
            }
        } catch (const std::out_of_range&) {
        }
    }
    throw std::invalid_argument("fault " + fault + " needs a positive count, e.g. " + fault +
                                "=100, not \"" + text + "\"");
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
        "firmware version must look like 1.12 (two numbers up to 255), "
        "not " +
        text);
}

struct FaultRow {
    const char* name;
    bool takesCount;
    void (*apply)(sim::Faults&, std::uint64_t);
};

const FaultRow kFaults[] = {
    {"fail-transfer", true, [](sim::Faults& f, std::uint64_t n) { f.failTransferAt = n; }},
    {"unplug-after", true, [](sim::Faults& f, std::uint64_t n) { f.unplugAfterTransfers = n; }},
    {"flash-busy", false, [](sim::Faults& f, std::uint64_t) { f.flashStuckBusy = true; }},
    {"mailbox-silent", false, [](sim::Faults& f, std::uint64_t) { f.mailboxSilent = true; }},
    {"spi-never-ready", false, [](sim::Faults& f, std::uint64_t) { f.spiNeverReady = true; }},
    {"i2c-nack", false, [](sim::Faults& f, std::uint64_t) { f.i2cNeverAck = true; }},
};

// Applies one --sim-fault text to `faults`; throws std::invalid_argument when it is not one
// of the faults with the argument it takes.
void applyFaultText(const std::string& fault, sim::Faults& faults) {
    const auto eq = fault.find('=');
    const std::string name = fault.substr(0, eq);
    for (const auto& row : kFaults) {
        if (name != row.name) {
            continue;
        }
        if (!row.takesCount) {
            if (eq != std::string::npos) {
                throw std::invalid_argument("fault " + name + " takes no value");
            }
            row.apply(faults, 0);
            return;
        }
        row.apply(faults, parseCount(name, eq == std::string::npos ? "" : fault.substr(eq + 1)));
        return;
    }
    throw std::invalid_argument("unknown fault " + name);
}

// "RATE,STATUS" -> the three stream registers 0xA4, 0xA5 (0) and 0xA6.
std::array<std::uint8_t, 3> parseStream(const std::string& text) {
    const auto comma = text.find(',');
    if (comma == std::string::npos) {
        throw std::invalid_argument("--sim-stream takes RATE,STATUS (e.g. 0x04,0x01), not " + text);
    }
    return {parseByte(text.substr(0, comma), "the stream rate"), 0,
            parseByte(text.substr(comma + 1), "the stream status")};
}

}  // namespace

void checkSimulationOptions(const SimulationOptions& sim) {
    parseVersion(sim.firmwareVersion);
    sim::Faults faults;
    for (const auto& fault : sim.faults) {
        applyFaultText(fault, faults);
    }
}

Session::Session(const SimulationOptions& sim, platform::TracingDeviceIo::Sink traceSink)
    : sim_(sim), image_(std::make_unique<FlashImage>()) {
    if (sim.fast) {
        clock_ = std::make_unique<platform::VirtualClock>();
    } else {
        clock_ = std::make_unique<platform::RealClock>();
    }
    if (sim.enabled) {
        auto backend = std::make_unique<sim::SimBackend>(*clock_);
        if (sim.mode != "audio" && sim.mode != "boot") {
            throw std::invalid_argument("simulated mode must be audio or boot, not " + sim.mode);
        }
        const auto mode = sim.mode == "boot" ? sim::DeviceMode::Boot : sim::DeviceMode::Audio;
        auto config = sim::demoDeviceConfig(sim.flashProfile, mode);
        if (mode == sim::DeviceMode::Audio) {
            config.pid = sim.pid;
        }
        config.vid = sim.vid;
        config.eepromPresent = sim.eeprom;
        config.faults.busTime = std::chrono::microseconds(sim.busMicroseconds);
        std::tie(config.firmwareMajor, config.firmwareMinor) = parseVersion(sim.firmwareVersion);
        if (!sim.stream.empty()) {
            config.streamStatus = parseStream(sim.stream);
        }
        if (!sim.i2cSlaves.empty()) {
            config.i2cSlaves.clear();
            for (const auto& text : sim.i2cSlaves) {
                sim::I2cSlaveConfig slave;
                slave.address = parseI2cAddress(text);
                config.i2cSlaves.push_back(slave);
            }
        }
        simDevice_ = &backend->plug(config);  // throws for an unknown profile
        auto& simBackend = *backend;
        backend_ = std::move(backend);
        if (!sim.stateFile.empty() && std::filesystem::exists(sim.stateFile)) {
            std::string error;
            bool intact = true;
            if (!sim::loadFlashImage(simDevice_->chip().flash(), sim.stateFile, &error, &intact)) {
                throw std::runtime_error("cannot load the simulated flash from " + sim.stateFile +
                                         ": " + error);
            }
            if (!intact) {
                // an earlier run stopped half-way through an update: no firmware starts
                simDevice_->chip().setFirmwareIntact(false);
                simBackend.powerCycle(*simDevice_);
            }
        }
        if (!sim.stateFile.empty()) {
            // Remember at once when an update starts writing, so a run killed half-way
            // leaves a device that comes back in boot mode.
            simDevice_->chip().setFirmwareJournal([this](bool intact) {
                if (!intact) {
                    sim::saveFlashImage(simDevice_->chip().flash(), sim_.stateFile, nullptr, false);
                }
            });
        }
        for (const auto& fault : sim.faults) {
            applyFault(fault);
        }
    } else {
        backend_ = platform::makeHardwareDeviceIo();
    }
    io_ = backend_.get();
    if (traceSink) {
        tracer_ = std::make_unique<platform::TracingDeviceIo>(*backend_, std::move(traceSink));
        io_ = tracer_.get();
    }
    usb_ = std::make_unique<NorvaneUsb>(*io_);
    chip_ = std::make_unique<ChipCommands>(*usb_, *clock_);
}

Session::~Session() = default;

void Session::applyFault(const std::string& fault) {
    applyFaultText(fault, simDevice_->faults());
}

std::string Session::saveSimulatedFlash() {
    if (!simDevice_ || sim_.stateFile.empty()) {
        return {};
    }
    std::string error;
    if (!sim::saveFlashImage(simDevice_->chip().flash(), sim_.stateFile, &error,
                             simDevice_->chip().firmwareSurvivesPowerCut())) {
        return error;
    }
    return {};
}

std::string Session::backendName() const {
    return simDevice_ ? "simulated chip (" + sim_.flashProfile + ")"
                      : platform::hardwareBackendName();
}

}  // namespace norvane::cli
