// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "device/ChipCommands.h"
#include "device/NorvaneUsb.h"
#include "device/Protocol.h"
#include "flash/UpdateSequence.h"
#include "image/FirmwareLoader.h"
#include "image/FlashImage.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"
#include "tests/flash/RecordingView.h"
#include "tests/flash/TestImages.h"
#include "tests/support/PassThroughIo.h"

namespace norvane::flash {
namespace {

using namespace std::chrono_literals;
using Result = UpdateSequence::ClickResult;

// Passes every call on to the simulated devices and keeps the vendor request number and the
// data stage of each transfer, whichever driver path carried it.
class TapIo : public test::PassThroughIo {
  public:
    struct Sent {
        std::uint8_t request = 0;
        std::vector<std::uint8_t> data;
        bool ok = false;
    };

    using PassThroughIo::PassThroughIo;

    platform::IoResult ioControl(platform::DeviceHandle handle, std::uint32_t code,
                                 std::span<const std::uint8_t> input,
                                 std::span<std::uint8_t> output) override {
        Sent s;
        if (input.size() == protocol::kIspRecordSize) {
            s.request = input[5];
        } else if (input.size() > protocol::kKsHeaderSize) {
            s.request = input[25];
        }
        s.data.assign(output.begin(), output.end());
        const auto result = PassThroughIo::ioControl(handle, code, input, output);
        s.ok = result.ok();
        sent.push_back(std::move(s));
        return result;
    }

    // Index of the last transfer of `request` whose data stage equals `data`, or -1.
    long lastIndexOf(std::uint8_t request, const std::vector<std::uint8_t>& data) const {
        for (auto i = static_cast<long>(sent.size()) - 1; i >= 0; --i) {
            const auto& s = sent[static_cast<std::size_t>(i)];
            if (s.request == request && s.data == data) {
                return i;
            }
        }
        return -1;
    }
    long lastIndexOf(std::uint8_t request) const {
        for (auto i = static_cast<long>(sent.size()) - 1; i >= 0; --i) {
            if (sent[static_cast<std::size_t>(i)].request == request) {
                return i;
            }
        }
        return -1;
    }

    std::vector<Sent> sent;
};

// The image: varied bytes, with an erased stretch of 256 bytes that a 256-byte chunk (or
// eight 32-byte ones) covers whole.
std::unique_ptr<FlashImage> makeImage(std::uint32_t length) {
    auto image = test::variedImage(length, 12345);
    std::fill_n(image->bytes.begin() + 256, 256, 0xFF);
    return image;
}

constexpr std::size_t kOldFirmwareLength = 16384;

struct WorldConfig {
    std::string profile = "c2-256";
    sim::DeviceMode mode = sim::DeviceMode::Boot;
    std::uint32_t imageLength = 5000;
    std::optional<platform::Clock::Duration> chipErase = std::nullopt;  // shorter for sweeps
    std::string firmwareFile = {};  // load this file as the File button does, instead of makeImage
};

// The image a world programs: a file loaded as the File button loads it, or made up.
std::unique_ptr<FlashImage> worldImage(const WorldConfig& c) {
    if (c.firmwareFile.empty()) {
        return makeImage(c.imageLength);
    }
    auto image = std::make_unique<FlashImage>();
    FirmwareFiles files;
    const auto loaded = loadFirmwareFile(*image, files, c.firmwareFile);
    EXPECT_TRUE(loaded.loaded) << c.firmwareFile << ": " << loaded.message;
    return image;
}

// One simulated device with something old in its flash, the channel found and closed, and a
// Start button that has not been clicked.
struct World {
    platform::VirtualClock clock;
    sim::SimBackend backend{clock};
    sim::SimDevice& device;
    TapIo tap{backend};
    NorvaneUsb usb{tap};
    ChipCommands chip{usb, clock};
    test::RecordingView view;
    FlashState state;
    SequenceFlags flags;
    hold::DeviceGuard guard;
    std::unique_ptr<FlashImage> image;
    UpdateSequence sequence{chip, view, state, flags, guard, *image};
    std::uint64_t transfersBefore = 0;

    explicit World(const WorldConfig& c)
        : device(backend.plug(deviceConfig(c))), image(worldImage(c)) {
        // an older firmware, longer than the new one
        auto contents = device.chip().flash().contents();
        for (std::size_t i = 0; i < kOldFirmwareLength; ++i) {
            contents[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        const bool audio = c.mode == sim::DeviceMode::Audio;
        usb.setAccessPath(audio ? AccessPath::AudioDriver : AccessPath::IspDriver);
        usb.setMatchString("vid_2fc6&pid_f080");
        EXPECT_TRUE(usb.findDevice());
        tap.sent.clear();
        transfersBefore = device.transfers();
    }

    static sim::DeviceConfig deviceConfig(const WorldConfig& c) {
        sim::DeviceConfig config;
        config.mode = c.mode;
        config.flashProfile = c.profile;
        if (c.chipErase) {
            auto timing = sim::findFlashProfile(c.profile)->timing;
            timing.chipErase = *c.chipErase;
            config.flashTiming = timing;
        }
        return config;
    }

    sim::SpiFlash& flash() { return device.chip().flash(); }

    bool flashHoldsImage() {
        const auto contents = flash().contents();
        return std::equal(image->bytes.begin(), image->bytes.begin() + image->imageLength,
                          contents.begin());
    }
    bool flashProtected() {
        const auto bits = flash().profile().protectBits;
        return (flash().status() & bits) == bits;
    }
    std::string statusLine() const { return view.lastText(Place::statusLine); }
};

// What holds after every run, whatever went wrong on the way.
void expectRunEnded(World& w, Result result) {
    EXPECT_EQ(result, Result::Updated);
    EXPECT_TRUE(w.flags.updateFinished);
    EXPECT_FALSE(w.flags.updateRunning);
    EXPECT_FALSE(w.guard.busy());
    EXPECT_EQ(w.sequence.caption(), StartCaption::Finish);
    ASSERT_TRUE(w.view.last(test::RecordingView::Kind::Enabled));
    EXPECT_FALSE(w.view.last(test::RecordingView::Kind::Enabled)->enabled);
    EXPECT_FALSE(w.usb.isOpen());
    EXPECT_EQ(w.backend.openHandleCount(), 0u);
    EXPECT_EQ(w.backend.malformedRecords(), 0u) << w.backend.lastMalformed();
    // success is reported only for a flash that holds the image
    if (!w.flags.updateFailed) {
        EXPECT_TRUE(w.flashHoldsImage());
        EXPECT_EQ(w.statusLine(), "Firmware update success!");
    } else {
        EXPECT_NE(w.statusLine(), "Firmware update success!");
        EXPECT_TRUE(w.sequence.failure());
    }
    // a protection the sequence saw read back is really there
    if (w.sequence.protectionConfirmed()) {
        EXPECT_TRUE(w.flashProtected());
    }
}

// --- every flash part -----------------------------------------------------------------

struct PartCase {
    const char* name;
    WorldConfig config;
    std::uint16_t pageSize;
    bool aai;
    std::uint8_t protectValue;

    friend void PrintTo(const PartCase& c, std::ostream* os) { *os << c.name; }
};

class UpdateOnPartTest : public ::testing::TestWithParam<PartCase> {};

TEST_P(UpdateOnPartTest, LeavesTheImageInAProtectedFlashAndTheChipOutOfIspMode) {
    const auto& c = GetParam();
    World w(c.config);
    ASSERT_TRUE(w.flashProtected());  // as the part leaves the factory

    const auto result = w.sequence.onStartClicked();
    expectRunEnded(w, result);
    EXPECT_FALSE(w.flags.updateFailed);
    EXPECT_EQ(w.state.flashPageSize, c.pageSize);
    EXPECT_EQ(w.state.flashAaiMode, c.aai);

    EXPECT_TRUE(w.flashHoldsImage());
    const auto contents = w.flash().contents();
    EXPECT_TRUE(std::all_of(contents.begin() + w.image->imageLength, contents.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
    const auto writable = w.flash().profile().writableBits;
    EXPECT_EQ(w.flash().status() & writable, c.protectValue & writable);
    EXPECT_TRUE(w.flashProtected());
    EXPECT_FALSE(w.device.chip().ispMode());
    EXPECT_EQ(w.device.chip().peekRegister(13, 0x07), 0x00);
    EXPECT_EQ(w.flash().ignoredCommands(), 0u)
        << int(w.flash().lastIgnored()->opcode) << " " << w.flash().lastIgnored()->reason;

    // the protection value is the last status written, and ISP mode is left after it
    const long protect = w.tap.lastIndexOf(0x80, {0x01, c.protectValue});
    ASSERT_GE(protect, 0);
    EXPECT_GT(w.tap.lastIndexOf(0x85), protect);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, UpdateOnPartTest,
    ::testing::Values(PartCase{"c2_256", {.profile = "c2-256"}, 256, false, 0xFF},
                      PartCase{"c2_32", {.profile = "c2-32"}, 32, false, 0xFF},
                      PartCase{"ef_256", {.profile = "ef-256"}, 256, false, 0xFF},
                      PartCase{"bf_aai", {.profile = "bf-aai"}, 256, true, 0x7F},
                      PartCase{"c2_256_audio",
                               {.profile = "c2-256", .mode = sim::DeviceMode::Audio},
                               256,
                               false,
                               0xFF}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the example images on every part and both driver paths ---------------------------

struct ExampleCase {
    std::string file;
    std::string profile;
    sim::DeviceMode mode;
};

class ExampleImageTest : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(ExampleImageTest, IsProgrammedByteForByte) {
    const auto& c = GetParam();
    World w(WorldConfig{.profile = c.profile,
                        .mode = c.mode,
                        .firmwareFile = std::string(NORVANE_EXAMPLES_DIR) + "/" + c.file});
    ASSERT_GT(w.image->imageLength, 4000u);
    expectRunEnded(w, w.sequence.onStartClicked());
    EXPECT_FALSE(w.flags.updateFailed);
    EXPECT_TRUE(w.flashHoldsImage());
    EXPECT_TRUE(w.flashProtected());
    EXPECT_FALSE(w.device.chip().ispMode());
}

std::vector<ExampleCase> exampleCases() {
    std::vector<ExampleCase> cases;
    for (const char* file : {"demo-firmware.hex", "demo-firmware.bin", "small.hex"}) {
        for (const char* profile : {"c2-256", "c2-32", "ef-256", "bf-aai"}) {
            for (auto mode : {sim::DeviceMode::Audio, sim::DeviceMode::Boot}) {
                cases.push_back({file, profile, mode});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleImageTest, ::testing::ValuesIn(exampleCases()),
                         [](const auto& info) {
                             std::string name =
                                 info.param.file + "_" + info.param.profile +
                                 (info.param.mode == sim::DeviceMode::Audio ? "_audio" : "_boot");
                             for (auto& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

TEST(UpdateSystem, APageOfThirtyTwoBytesIsProgrammedInThirtyTwoByteChunks) {
    World w(WorldConfig{.profile = "c2-32"});
    expectRunEnded(w, w.sequence.onStartClicked());
    std::size_t heads = 0;
    for (const auto& s : w.tap.sent) {
        if (s.request == 0x80 && s.data.size() == 4 && s.data[0] == 0x02) {
            ++heads;
        } else if (s.request == 0x80 && s.data.size() > 4) {
            EXPECT_EQ(s.data.size(), 32u);
        }
    }
    // 5000 bytes in 157 chunks, 8 of them inside the erased stretch
    EXPECT_EQ(heads, 157u - 8u);
}

TEST(UpdateSystem, AFlashStuckBusyFromTheStartEndsWithEraseFailAndStaysProtected) {
    World w(WorldConfig{});
    w.device.faults().flashStuckBusy = true;
    expectRunEnded(w, w.sequence.onStartClicked());
    EXPECT_TRUE(w.flags.updateFailed);
    EXPECT_EQ(w.statusLine(), "Erase Flash Fail");
    EXPECT_TRUE(w.flashProtected());
    EXPECT_FALSE(w.device.chip().ispMode());
    // three bounded polls of about ten seconds: unprotect, erase, protect
    EXPECT_GE(w.clock.elapsed(), 30s);
    EXPECT_LT(w.clock.elapsed(), 40s);
}

// --- a fault at every step ------------------------------------------------------------

// A clean run of the sweep set-up: its transfers (numbered as the device counts them) and
// where its phases lie, to place faults in every step.
struct CleanRun {
    std::uint64_t first = 0;      // the click's first transfer
    std::uint64_t erase = 0;      // the chip erase command
    std::uint64_t firstRead = 0;  // the blank check's first flash read
    std::uint64_t lastRead = 0;   // the verify's last flash read
    std::uint64_t last = 0;       // the click's last transfer
    int messages = 0;             // message points of the whole run
    platform::Clock::Duration elapsed{};
};

CleanRun measure(const WorldConfig& config) {
    World w(config);
    CleanRun run;
    w.view.onMessages = [&] { ++run.messages; };
    expectRunEnded(w, w.sequence.onStartClicked());
    EXPECT_FALSE(w.flags.updateFailed);
    run.first = w.transfersBefore + 1;
    run.last = w.device.transfers();
    for (std::size_t i = 0; i < w.tap.sent.size(); ++i) {
        const auto& s = w.tap.sent[i];
        if (s.request == 0x81 && s.data.size() == 4 && s.data[0] == 0x03) {
            const std::uint64_t n = run.first + i;
            run.firstRead = run.firstRead == 0 ? n : run.firstRead;
            run.lastRead = n;
        }
        if (s.request == 0x80 && s.data == std::vector<std::uint8_t>{0xC7}) {
            run.erase = run.first + i;
        }
    }
    run.elapsed = w.clock.elapsed();
    EXPECT_GT(run.erase, run.first);
    EXPECT_GT(run.firstRead, run.first);
    return run;
}

// Every transfer outside blank check, program and verify, and every `stride`th inside.
std::vector<std::uint64_t> faultPoints(const CleanRun& run, std::uint64_t stride) {
    std::vector<std::uint64_t> points;
    for (std::uint64_t n = run.first; n <= run.last + 2; ++n) {
        const bool bulk = n > run.firstRead && n < run.lastRead;
        if (!bulk || (n - run.firstRead) % stride == 0) {
            points.push_back(n);
        }
    }
    return points;
}

struct SweepCase {
    const char* name;
    std::string profile;

    friend void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }
};

class FaultSweepTest : public ::testing::TestWithParam<SweepCase> {
  protected:
    WorldConfig config() const {
        return WorldConfig{GetParam().profile, sim::DeviceMode::Boot, 1024, 100ms};
    }
};

TEST_P(FaultSweepTest, ALostTransferAnywhereLeavesTheFlashProtectedAndIspModeLeft) {
    const auto clean = measure(config());
    int failedRuns = 0;
    for (const auto n : faultPoints(clean, 3)) {
        SCOPED_TRACE("transfer " + std::to_string(n));
        World w(config());
        w.device.faults().failTransferAt = n;
        expectRunEnded(w, w.sequence.onStartClicked());
        EXPECT_TRUE(w.flashProtected());
        EXPECT_FALSE(w.device.chip().ispMode());
        failedRuns += w.flags.updateFailed ? 1 : 0;
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    EXPECT_GT(failedRuns, 0);
}

TEST_P(FaultSweepTest, TwoLostTransfersInARowAreSurvivedToo) {
    const auto clean = measure(config());
    for (const auto n : faultPoints(clean, 7)) {
        SCOPED_TRACE("transfers " + std::to_string(n) + " and " + std::to_string(n + 1));
        World w(config());
        w.device.faults().failTransferAt = n;
        w.device.faults().failTransferCount = 2;
        expectRunEnded(w, w.sequence.onStartClicked());
        EXPECT_TRUE(w.flashProtected());
        EXPECT_FALSE(w.device.chip().ispMode());
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
}

TEST_P(FaultSweepTest, AnUnplugAnywhereEndsTheRunCleanly) {
    const auto clean = measure(config());
    for (const auto n : faultPoints(clean, 29)) {
        SCOPED_TRACE("unplugged after transfer " + std::to_string(n));
        World w(config());
        w.device.faults().unplugAfterTransfers = n;
        expectRunEnded(w, w.sequence.onStartClicked());
        if (n < clean.lastRead) {
            EXPECT_TRUE(w.flags.updateFailed);  // gone before the verify ended
        }
        // a device that is gone ends every poll at once: no longer than a clean run
        EXPECT_LT(w.clock.elapsed(), clean.elapsed + 200ms);
        if (n < clean.lastRead) {
            ASSERT_TRUE(w.sequence.failure());
            EXPECT_EQ(w.sequence.failure()->cause, platform::IoFailure::DeviceGone)
                << w.sequence.failure()->text();
        }
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
}

TEST_P(FaultSweepTest, AFlashThatTurnsStuckBusyAnywhereStillGetsTheProtectionWrite) {
    const auto clean = measure(config());
    ASSERT_GT(clean.messages, 10);
    for (int k = 0; k < clean.messages; k += 3) {
        SCOPED_TRACE("stuck busy from message point " + std::to_string(k));
        World w(config());
        int point = 0;
        std::size_t stuckAt = 0;
        w.view.onMessages = [&] {
            if (point++ == k) {
                w.device.faults().flashStuckBusy = true;
                stuckAt = w.tap.sent.size();
            }
        };
        expectRunEnded(w, w.sequence.onStartClicked());
        if (k < clean.messages - 1) {
            EXPECT_TRUE(w.flags.updateFailed);
        }
        const std::uint8_t value = w.state.flashAaiMode ? 0x7F : 0xFF;
        EXPECT_GT(w.tap.lastIndexOf(0x80, {0x01, value}), static_cast<long>(stuckAt));
        EXPECT_FALSE(w.device.chip().ispMode());
        if (k == 0) {
            EXPECT_TRUE(w.flashProtected());  // stuck before it was unprotected
            EXPECT_EQ(w.statusLine(), "Erase Flash Fail");
        }
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
}

// The erase as long as the part takes: a lost transfer of the erase command or of any of its
// status polls (a lost read start leaves a stale ready status in the chip's buffer) must not
// let the run go on over a flash that is still erasing, nor leave it unprotected.
TEST_P(FaultSweepTest, ALostTransferAroundAFullLengthEraseLeavesTheFlashProtected) {
    const WorldConfig full{GetParam().profile, sim::DeviceMode::Boot, 1024};
    const auto clean = measure(full);
    for (std::uint64_t n = clean.first; n < clean.firstRead; ++n) {
        // every transfer up to the first forty of the erase poll, then every seventh
        if (n > clean.erase + 120 && (n - clean.erase) % 7 != 0) {
            continue;
        }
        SCOPED_TRACE("transfer " + std::to_string(n) + ", erase command at " +
                     std::to_string(clean.erase));
        World w(full);
        w.device.faults().failTransferAt = n;
        expectRunEnded(w, w.sequence.onStartClicked());
        EXPECT_TRUE(w.flashProtected());
        if (n > clean.erase) {
            // a lost transfer of a status poll costs one more poll, not the update
            EXPECT_FALSE(w.flags.updateFailed) << w.sequence.failure()->text();
        }
        // once the flash was identified and unprotected, the sequence saw it protected again
        // (a chip that did not enter ISP mode, or a flash not identified, is left alone)
        const auto& failure = w.sequence.failure();
        if (!failure ||
            (failure->action != "reading the flash ID" && failure->action != "entering ISP mode")) {
            EXPECT_TRUE(w.sequence.protectionConfirmed()) << (failure ? failure->text() : "");
        }
        EXPECT_FALSE(w.device.chip().ispMode());
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, FaultSweepTest,
                         ::testing::Values(SweepCase{"c2_256", "c2-256"},
                                           SweepCase{"c2_32", "c2-32"},
                                           SweepCase{"ef_256", "ef-256"},
                                           SweepCase{"bf_aai", "bf-aai"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvane::flash
