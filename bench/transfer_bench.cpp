// SPDX-License-Identifier: MIT
// Host cost of one vendor control transfer through the channel and the simulated backend,
// on both driver paths. Reported as time per transfer (ns).

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "device/ChannelLease.h"
#include "device/ChipCommands.h"
#include "device/KnownDevices.h"
#include "device/NorvaneUsb.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"

namespace {

using namespace norvane;

// Measures the host's cost of register writes, register reads and 64-byte flash reads on a
// simulated chip. Every benchmark builds its own Rig, which plugs in one device in the given mode,
// finds it and opens the channel before the timed loop starts. The members are declared in
// dependency order, each built from those above it, and the channel is destroyed first. A device
// that is not found or not opened throws, so no loop runs without one.
struct Rig {
    platform::VirtualClock clock;
    sim::SimBackend backend{clock};
    NorvaneUsb usb{backend};
    ChipCommands chip{usb, clock};
    std::unique_ptr<ChannelLease> channel;

    explicit Rig(sim::DeviceMode mode) {
        sim::DeviceConfig config;
        config.mode = mode;
        config.pid = mode == sim::DeviceMode::Boot ? 0x6000 : 0xf080;
        backend.plug(config);
        if (!findFirstDevice(usb)) {
            throw std::runtime_error("the simulated device was not found");
        }
        // Made here and not in the initialisers, because the device must be plugged in and found
        // first.
        channel = std::make_unique<ChannelLease>(usb);
        if (!channel->opened()) {
            throw std::runtime_error("the simulated device did not open");
        }
    }
};

void registerWrite(benchmark::State& state, sim::DeviceMode mode) {
    Rig rig(mode);
    std::uint8_t value = 0;
    for (auto _ : state) {
        // The value wraps from 255 to 0, so each write sends a different byte from the one before.
        benchmark::DoNotOptimize(rig.chip.writeRegister(0x20, value++));
    }
    state.SetItemsProcessed(state.iterations());
}

void registerRead(benchmark::State& state, sim::DeviceMode mode) {
    Rig rig(mode);
    std::uint8_t value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.chip.readRegister(0x20, value));
    }
    state.SetItemsProcessed(state.iterations());
}

void flashRead64(benchmark::State& state, sim::DeviceMode mode) {
    Rig rig(mode);
    // Done once ahead of the loop, so the mode change is not part of the time per read.
    if (!rig.chip.setIspMode(true)) {
        state.SkipWithError("the chip did not enter ISP mode");
        return;
    }
    std::uint8_t block[64];
    std::uint32_t address = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.chip.flashRead(address, block));
        // Steps through 256 KiB and wraps: 0x3FFC0 + 64 is 0x40000, which the mask turns into 0.
        address = (address + 64) & 0x3FFFF;
    }
    state.SetBytesProcessed(state.iterations() * 64);
}

}  // namespace

BENCHMARK_CAPTURE(registerWrite, isp_path, sim::DeviceMode::Boot);
BENCHMARK_CAPTURE(registerWrite, audio_path, sim::DeviceMode::Audio);
BENCHMARK_CAPTURE(registerRead, isp_path, sim::DeviceMode::Boot);
BENCHMARK_CAPTURE(registerRead, audio_path, sim::DeviceMode::Audio);
BENCHMARK_CAPTURE(flashRead64, isp_path, sim::DeviceMode::Boot);
BENCHMARK_CAPTURE(flashRead64, audio_path, sim::DeviceMode::Audio);
