// SPDX-License-Identifier: MIT
// The whole firmware update of a 256 KiB image on the simulated chip, on virtual time with a
// modelled bus time per control transfer. Prints, per flash part and bus time: the modelled
// update time, the transfers and host sleeps it took, and a lower bound: the transfers that
// are not status polling at the bus time each, plus the busy times no host can avoid (chip
// erase, the two status writes; the mandated 10 ms sleep after the erase command passes
// within the erase). Page program times are taken as hidden behind the next chunk's transfers.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "device/ChipCommands.h"
#include "device/KnownDevices.h"
#include "device/Protocol.h"
#include "flash/SilentView.h"
#include "flash/UpdateSequence.h"
#include "platform/TracingDeviceIo.h"
#include "sim/SimBackend.h"

namespace {

using namespace norvane;
using namespace std::chrono;

// The host's clock: forwards to the virtual clock the simulated chip runs on and counts the
// host's sleeps (the chip's own bus-time charges do not pass through here).
class CountingClock final : public platform::Clock {
  public:
    explicit CountingClock(platform::Clock& inner) : inner_(inner) {}
    Duration now() const override { return inner_.now(); }
    void sleepFor(Duration d) override {
        ++sleeps;
        slept += d;
        inner_.sleepFor(d);
    }
    std::uint64_t sleeps = 0;
    Duration slept{0};

  private:
    platform::Clock& inner_;
};

// Counts the transfers that belong to flash status reads (0x81 with instruction 0x05 and
// the 0x83/0x82 that follow it).
struct PollCounter {
    std::uint64_t statusTransfers = 0;
    bool inStatusRead = false;

    void operator()(const platform::IoTrace& t) {
        const bool audio = t.input.size() >= protocol::kKsHeaderSize;
        const std::uint8_t request = audio ? t.input[25] : t.input[5];
        if (request == protocol::kSpiReadStart) {
            inStatusRead = !t.output.empty() && t.output[0] == protocol::spi::kReadStatus;
        } else if (request != protocol::kSpiReady && request != protocol::kSpiReadData) {
            inStatusRead = false;
        }
        if (inStatusRead) {
            ++statusTransfers;
        }
    }
};

std::unique_ptr<FlashImage> makeImage() {
    auto image = std::make_unique<FlashImage>();
    std::uint32_t x = 2024;
    for (std::size_t i = 0; i < kFlashImageSize; ++i) {
        x = x * 1664525u + 1013904223u;
        image->bytes[i] = static_cast<std::uint8_t>(x >> 24);
    }
    std::fill_n(image->bytes.begin() + 0x10000, 0x2000, 0xFF);  // an erased stretch
    image->imageLength = kFlashImageSize;
    return image;
}

double ms(platform::Clock::Duration d) {
    return duration<double, std::milli>(d).count();
}

void run(const std::string& profileName, microseconds bus, const FlashImage& image) {
    platform::VirtualClock chipClock;
    CountingClock hostClock(chipClock);
    sim::SimBackend backend(chipClock);
    sim::DeviceConfig config;
    config.flashProfile = profileName;
    config.faults.busTime = bus;
    auto& device = backend.plug(config);
    PollCounter polls;
    platform::TracingDeviceIo tracer(backend, [&](const platform::IoTrace& t) { polls(t); });
    NorvaneUsb usb(tracer);
    ChipCommands chip(usb, hostClock);
    if (!findFirstDevice(usb)) {
        std::fprintf(stderr, "no simulated device\n");
        return;
    }
    flash::SilentView view;
    flash::FlashState state;
    flash::SequenceFlags flags;
    hold::DeviceGuard guard;
    flash::UpdateSequence sequence(chip, view, state, flags, guard, image);

    const auto transfersBefore = device.transfers();
    const auto start = chipClock.now();
    const auto wallStart = steady_clock::now();
    // a failed update is caught below from updateFailed
    (void)sequence.onStartClicked();
    const auto wall = steady_clock::now() - wallStart;
    const auto modelled = chipClock.now() - start;
    const auto transfers = device.transfers() - transfersBefore;

    const auto& timing = device.chip().flash().profile().timing;
    const auto work = transfers - polls.statusTransfers;
    // the mandated 10 ms sleep after the erase command passes while the chip erases
    const auto bound = duration_cast<platform::Clock::Duration>(bus) * work +
                       std::max<platform::Clock::Duration>(timing.chipErase, milliseconds(10)) +
                       2 * timing.statusWrite;
    std::printf("%-7s %6lld us %10.1f ms %9llu %8llu %8llu %10.1f ms %6.2f %8.1f ms  %s\n",
                profileName.c_str(), static_cast<long long>(bus.count()), ms(modelled),
                static_cast<unsigned long long>(transfers),
                static_cast<unsigned long long>(polls.statusTransfers),
                static_cast<unsigned long long>(hostClock.sleeps), ms(bound),
                ms(modelled) / ms(bound), ms(wall), flags.updateFailed ? "FAILED" : "ok");
}

}  // namespace

int main() {
    const auto image = makeImage();
    std::printf("Whole update of a %zu-byte image on the simulated chip (virtual time)\n",
                kFlashImageSize);
    std::printf("%-7s %9s %13s %9s %8s %8s %13s %6s %11s\n", "part", "bus", "modelled", "transfers",
                "polling", "sleeps", "lower bound", "ratio", "host CPU");
    for (const char* profile : {"c2-256", "c2-32", "ef-256", "bf-aai"}) {
        for (auto bus : {microseconds(125), microseconds(1000)}) {
            run(profile, bus, *image);
        }
    }
}
