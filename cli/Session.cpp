// SPDX-License-Identifier: MIT
#include "cli/Session.h"

#include <filesystem>
#include <stdexcept>

#include "platform/HardwareDeviceIo.h"
#include "sim/FlashFile.h"
#include "sim/SimBackend.h"
#include "sim/Simulation.h"

namespace norvane::cli {

// Builds from the bottom up, since each layer holds a reference to the one below: clock, backend,
// optional tracer, device context.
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
        checkSimulationOptions(sim);
        const auto settings = sim::simulationSettings(sim);
        auto backend = std::make_unique<sim::SimBackend>(*clock_);
        simDevices_ = sim::plugSimulatedDevices(*backend, settings);
        // Taken before the move, because backend_ knows only the base type and the state file
        // needs the simulated one.
        simBackend = backend.get();
        backend_ = std::move(backend);
    } else {
        backend_ = platform::makeHardwareDeviceIo();
    }
    io_ = backend_.get();
    // io_ must be switched to the tracer before the device context is built on it, or the context
    // would bypass the trace.
    if (traceSink) {
        tracer_ = std::make_unique<platform::TracingDeviceIo>(*backend_, std::move(traceSink));
        io_ = tracer_.get();
    }
    device_ = std::make_unique<updating::DeviceContext>(*io_, *clock_);
    // Set before the state file is claimed below, so that claim also waits and tells the user.
    device_->claim.setWait(kDeviceWait, std::move(waiting));
    if (simBackend != nullptr && !sim.stateFile.empty()) {
        keepSimulatedFlash(*simBackend);
    }
}

void Session::keepSimulatedFlash(sim::SimBackend& backend) {
    const std::string& stateFile = sim_.stateFile;
    sim::requireWritableStateFile(stateFile);
    // the file is read only once it is this program's
    backend.setLockKey(sim::stateFileLockKey(stateFile));
    // Throwing here ends the constructor, so the destructor does not run; claimed_ is still false
    // and there is nothing to give back.
    if (const auto refused = claimDevice(); !refused.empty()) {
        throw DeviceInUse(refused + " (--sim-state " + stateFile + ")");
    }
    sim::keepFlashInStateFile(backend, *simDevices_.front(), stateFile);
}

// Only a claim that succeeded is given back. The members are still alive while this body runs.
Session::~Session() {
    if (claimed_) {
        device_->claim.give();
    }
}

// Repeated calls succeed at once, so a command may claim again after the state file already did.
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

// Having nothing to save counts as success. Only the first simulated device is saved, the same one
// the file was loaded for.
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
