#include "cli/Session.h"

#include <array>
#include <filesystem>
#include <stdexcept>

#include "cli/Numbers.h"
#include "platform/HardwareDeviceIo.h"
#include "sim/FlashFile.h"
#include "sim/SimBackend.h"

namespace norvane::cli {
namespace {

std::uint64_t parseCount(const std::string& fault, const std::string& text) {
    try {
        std::size_t used = 0;
        const auto n = std::stoull(text, &used, 0);
        if (used == text.size() && n > 0) {
            return n;
        }
    } catch (const std::exception&) {
    }
    throw std::invalid_argument("fault " + fault + " needs a positive count, e.g. " + fault +
                                "=100");
}

std::pair<std::uint8_t, std::uint8_t> parseVersion(const std::string& text) {
    const auto dot = text.find('.');
    try {
        if (dot != std::string::npos) {
            const auto major = std::stoul(text.substr(0, dot));
            const auto minor = std::stoul(text.substr(dot + 1));
            if (major < 256 && minor < 256) {
                return {static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor)};
            }
        }
    } catch (const std::exception&) {
    }
    throw std::invalid_argument("firmware version must look like 1.12, not " + text);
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
        backend_ = std::move(backend);
        if (!sim.stateFile.empty() && std::filesystem::exists(sim.stateFile)) {
            std::string error;
            if (!sim::loadFlashImage(simDevice_->chip().flash(), sim.stateFile, &error)) {
                throw std::runtime_error("cannot load the simulated flash from " + sim.stateFile +
                                         ": " + error);
            }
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
    auto& f = simDevice_->faults();
    const auto eq = fault.find('=');
    const std::string name = fault.substr(0, eq);
    const std::string arg = eq == std::string::npos ? "" : fault.substr(eq + 1);
    if (name == "fail-transfer") {
        f.failTransferAt = parseCount(name, arg);
    } else if (name == "unplug-after") {
        f.unplugAfterTransfers = parseCount(name, arg);
    } else if (name == "flash-busy") {
        f.flashStuckBusy = true;
    } else if (name == "mailbox-silent") {
        f.mailboxSilent = true;
    } else if (name == "spi-never-ready") {
        f.spiNeverReady = true;
    } else if (name == "i2c-nack") {
        f.i2cNeverAck = true;
    } else {
        throw std::invalid_argument("unknown fault " + name);
    }
}

std::string Session::saveSimulatedFlash() {
    if (!simDevice_ || sim_.stateFile.empty()) {
        return {};
    }
    std::string error;
    if (!sim::saveFlashImage(simDevice_->chip().flash(), sim_.stateFile, &error)) {
        return error;
    }
    return {};
}

std::string Session::backendName() const {
    return simDevice_ ? "simulated chip (" + sim_.flashProfile + ")"
                      : platform::hardwareBackendName();
}

}  // namespace norvane::cli
