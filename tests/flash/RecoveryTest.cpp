// SPDX-License-Identifier: MIT
// A device whose update stopped half-way has no firmware to start: it comes back in boot
// mode, and a second update finds it there and brings it back.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "device/ChannelLease.h"
#include "device/ChipCommands.h"
#include "device/KnownDevices.h"
#include "device/NorvaneUsb.h"
#include "device/Protocol.h"
#include "flash/UpdateSequence.h"
#include "image/FlashImage.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"
#include "tests/flash/RecordingView.h"
#include "tests/flash/TestImages.h"

namespace norvane::flash {
namespace {

std::unique_ptr<FlashImage> randomImage(std::uint32_t length) {
    return test::variedImage(length);
}

// Pulls the plug once programming has passed a fraction of the image.
class UnplugDuringProgramming : public test::RecordingView {
  public:
    UnplugDuringProgramming(sim::SimBackend& backend, sim::SimDevice& device, double fraction)
        : backend_(backend), device_(device), fraction_(fraction) {}

    void progress(Phase phase, std::uint64_t done, std::uint64_t total) override {
        RecordingView::progress(phase, done, total);
        if (phase == Phase::Program && total > 0 && device_.plugged() &&
            static_cast<double>(done) >= fraction_ * static_cast<double>(total)) {
            backend_.unplug(device_);
        }
    }

  private:
    sim::SimBackend& backend_;
    sim::SimDevice& device_;
    double fraction_;
};

// One update as the command line runs it: find whatever device is present, then Start.
bool updateWhateverIsPresent(sim::SimBackend& backend, platform::Clock& clock,
                             const FlashImage& image, FlashView& view,
                             std::optional<DeviceIdentity>* found = nullptr) {
    NorvaneUsb usb(backend);
    ChipCommands chip(usb, clock);
    const auto identity = findFirstDevice(usb);
    if (found) {
        *found = identity;
    }
    if (!identity) {
        return false;
    }
    FlashState state;
    SequenceFlags flags;
    hold::DeviceGuard guard;
    UpdateSequence sequence(chip, view, state, flags, guard, image);
    return sequence.onStartClicked() == UpdateSequence::ClickResult::Updated && !flags.updateFailed;
}

class RecoveryTest : public ::testing::TestWithParam<double> {};

TEST_P(RecoveryTest, AnUpdateUnpluggedHalfWayComesBackInBootModeAndASecondUpdateRestoresIt) {
    platform::VirtualClock clock;
    sim::SimBackend backend(clock);
    auto& device = backend.plug(sim::demoDeviceConfig("c2-256", sim::DeviceMode::Audio));
    const auto image = randomImage(20000);

    UnplugDuringProgramming interrupted(backend, device, GetParam());
    EXPECT_FALSE(updateWhateverIsPresent(backend, clock, *image, interrupted));
    ASSERT_FALSE(device.plugged());

    // The person plugs it in again: no firmware starts, only the chip's ROM answers.
    backend.powerCycle(device);
    EXPECT_FALSE(device.chip().firmwareIntact());
    EXPECT_EQ(device.identity().mode, sim::DeviceMode::Boot);
    EXPECT_EQ(device.identity().pid, sim::kBootModePid);
    EXPECT_EQ(device.chip().peekRegister(0, protocol::reg::kFirmwareMajor), 0);

    test::RecordingView second;
    std::optional<DeviceIdentity> found;
    EXPECT_TRUE(updateWhateverIsPresent(backend, clock, *image, second, &found));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, AccessPath::IspDriver);
    const auto contents = device.chip().flash().contents();
    EXPECT_TRUE(std::equal(image->bytes.begin(), image->bytes.begin() + image->imageLength,
                           contents.begin()));
    EXPECT_EQ(backend.malformedRecords(), 0u);

    // Back to what it was made as, with its firmware running.
    backend.powerCycle(device);
    EXPECT_TRUE(device.chip().firmwareIntact());
    EXPECT_EQ(device.identity().mode, sim::DeviceMode::Audio);
    EXPECT_EQ(device.chip().peekRegister(0, protocol::reg::kFirmwareMajor), 1);
}

INSTANTIATE_TEST_SUITE_P(ProgrammingDone, RecoveryTest, ::testing::Values(0.1, 0.5, 0.9),
                         [](const auto& info) {
                             return "at" + std::to_string(static_cast<int>(info.param * 100)) +
                                    "percent";
                         });

TEST(Recovery, APowerCycleWithoutAnyWriteKeepsTheFirmware) {
    platform::VirtualClock clock;
    sim::SimBackend backend(clock);
    auto& device = backend.plug(sim::demoDeviceConfig("c2-256", sim::DeviceMode::Audio));
    NorvaneUsb usb(backend);
    ChipCommands chip(usb, clock);
    ASSERT_TRUE(findFirstDevice(usb));
    {
        const ChannelLease channel(usb);
        ASSERT_TRUE(chip.setIspMode(true));  // ISP mode entered, nothing written, then power lost
    }
    backend.powerCycle(device);
    EXPECT_TRUE(device.chip().firmwareIntact());
    EXPECT_EQ(device.identity().mode, sim::DeviceMode::Audio);
}

}  // namespace
}  // namespace norvane::flash
