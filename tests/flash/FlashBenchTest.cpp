// The flash bench's single commands and operations against the simulated chip: what each
// says when it fails, and what it waits for.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "device/ChipCommands.h"
#include "device/NorvaneUsb.h"
#include "flash/FlashBench.h"
#include "flash/UpdateSequence.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"
#include "tests/flash/RecordingView.h"

namespace norvane::flash {
namespace {

using Kind = test::RecordingView::Kind;

struct BenchWorld {
    platform::VirtualClock clock;
    sim::SimBackend backend{clock};
    sim::SimDevice& device;
    NorvaneUsb usb{backend};
    ChipCommands chip{usb, clock};
    test::RecordingView view;
    FlashState state;
    SequenceFlags flags;
    FlashOperations ops{chip, view, state};

    explicit BenchWorld(const std::string& profile = "c2-256")
        : device(backend.plug(config(profile))) {
        usb.setAccessPath(AccessPath::IspDriver);
        usb.setMatchString("vid_2fc6&pid_f080");
        EXPECT_TRUE(usb.findDevice());
        usb.openDevice();
        flash().setStatus(0x00);  // unprotected, as the bench's user leaves it before an erase
    }
    ~BenchWorld() { usb.closeDevice(); }

    static sim::DeviceConfig config(const std::string& profile) {
        sim::DeviceConfig c;
        c.mode = sim::DeviceMode::Boot;
        c.flashProfile = profile;
        return c;
    }
    sim::SpiFlash& flash() { return device.chip().flash(); }
    void enterIsp() { ASSERT_TRUE(chip.setIspMode(true)); }
    std::string processInfo() const { return view.lastText(Place::stepText); }
};

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return bytes;
}

TEST(FlashBench, AFailureIsSaidByItsReason) {
    using platform::IoFailure;
    const struct {
        std::optional<IoFailure> cause;
        bool ispModeEntered;
        std::string reason;
    } cases[] = {
        {IoFailure::Stall, false, std::string(kNotInIspModeText)},
        {IoFailure::Stall, true, "stall"},
        {IoFailure::DeviceGone, false, "device gone"},
        {std::nullopt, false, "the detail"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(benchFailureReason(c.cause, c.ispModeEntered, "the detail"), c.reason);
    }
}

// Outside ISP mode the chip refuses the SPI pass-through: each command and operation says so
// and shows nothing it did not read.
TEST(FlashBench, OutsideIspModeEveryCommandSaysWhy) {
    BenchWorld w;
    const std::string why(kNotInIspModeText);
    const JedecId before = w.chip.jedecId();
    EXPECT_EQ(benchReadChipId(w.chip, false).text, "Chip ID Fail: " + why);
    EXPECT_EQ(w.chip.jedecId(), before);
    std::uint8_t status = 0x42;
    EXPECT_EQ(benchReadStatus(w.chip, false, status).text, "Read Status Fail: " + why);
    EXPECT_EQ(status, 0x42);
    EXPECT_EQ(benchWriteEnable(w.chip, true, false).text, "Write Enable Fail: " + why);
    std::uint8_t readBack = 0;
    EXPECT_EQ(benchWriteStatus(w.chip, w.ops, 0x00, true, false, readBack).text,
              "Write Status Fail: " + why);
    const auto image = pattern(4096);
    EXPECT_EQ(runBenchOperation(BenchOperation::BlankCheck, w.ops, w.view, image, {0, 4096}, false),
              BenchOutcome::Failed);
    EXPECT_EQ(w.processInfo(), "Blanking Fail: " + why);
    const auto ended = w.view.last(Kind::OperationEnded);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->phase, Phase::BlankCheck);
    EXPECT_FALSE(ended->enabled);
}

TEST(FlashBench, AStatusWriteIsReadBack) {
    BenchWorld w;
    w.enterIsp();
    w.flash().setStatus(0x00);
    std::uint8_t readBack = 0xEE;
    const auto ignored = benchWriteStatus(w.chip, w.ops, 0x9C, false, true, readBack);
    EXPECT_FALSE(ignored.ok);
    EXPECT_EQ(ignored.text,
              "Write Status Fail: 0x9C did not take, the status reads back 0x00 (the flash takes "
              "a status write only after Write Enable)");
    const auto taken = benchWriteStatus(w.chip, w.ops, 0x9C, true, true, readBack);
    EXPECT_TRUE(taken.ok) << taken.text;
    EXPECT_EQ(readBack, 0x9C);
    EXPECT_EQ(w.flash().status(), 0x9C);
}

TEST(FlashBench, ProgramOnAProtectedFlashSaysItIsWriteProtected) {
    BenchWorld w;
    w.enterIsp();
    w.flash().setStatus(0x9C);
    const auto image = pattern(600);
    EXPECT_EQ(runBenchOperation(BenchOperation::Program, w.ops, w.view, image, {0, 600}),
              BenchOutcome::Failed);
    EXPECT_EQ(w.processInfo(),
              "Programming Fail at 0x000000: the flash is write-protected (status 0x9E)");
    EXPECT_EQ(w.view.texts(Place::stepText).front(), kBenchStartProgrammingText);
}

// A failed identification leaves no page size: the next Program identifies the flash again
// rather than programming with a guessed one (256 on this 32-byte-page part).
TEST(FlashBench, ProgramAfterAFailedIdentifyIdentifiesAgain) {
    BenchWorld w("c2-32");
    w.enterIsp();
    const auto image = pattern(600);
    w.device.faults().spiNeverReady = true;
    EXPECT_EQ(runBenchOperation(BenchOperation::Program, w.ops, w.view, image, {0, 600}),
              BenchOutcome::Failed);
    w.device.faults().spiNeverReady = false;
    EXPECT_EQ(runBenchOperation(BenchOperation::Program, w.ops, w.view, image, {0, 600}),
              BenchOutcome::Done);
    EXPECT_EQ(w.state.flashPageSize, 32);
    const auto contents = w.flash().contents();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), contents.begin()));
}

// A flash still busy with an erase that outlasted its poll ignores reads: the check waits.
TEST(FlashBench, ABlankCheckAfterATimedOutEraseWaitsForTheFlash) {
    BenchWorld w;
    w.enterIsp();
    auto contents = w.flash().contents();
    std::fill(contents.begin(), contents.end(), 0x00);
    w.device.faults().flashBusyAtTransfer = w.device.transfers() + 1;
    w.device.faults().flashBusyFor = std::chrono::seconds(14);
    w.usb.closeDevice();  // the erase action opens the channel itself
    EXPECT_EQ(runBenchErase(w.chip, w.ops, w.view, w.flags, false, {}), EraseOutcome::TimedOut);
    w.usb.openDevice();
    EXPECT_EQ(w.processInfo(), "Erase Flash Fail: the flash stayed busy");
    const auto ignored = w.flash().ignoredCommands();
    const auto image = pattern(4096);
    EXPECT_EQ(runBenchOperation(BenchOperation::BlankCheck, w.ops, w.view, image, {0, 4096}),
              BenchOutcome::Done);
    EXPECT_EQ(w.flash().ignoredCommands(), ignored);
    const auto texts = w.view.texts(Place::stepText);
    EXPECT_NE(std::find(texts.begin(), texts.end(), kWaitingForFlashText), texts.end());
    EXPECT_EQ(w.processInfo(), kBlankingSuccessText);
}

TEST(FlashBench, TheEraseEndsWithItsResult) {
    BenchWorld w;
    w.enterIsp();
    w.usb.closeDevice();
    EXPECT_EQ(runBenchErase(w.chip, w.ops, w.view, w.flags, true, {0, 8192}), EraseOutcome::Done);
    EXPECT_EQ(w.processInfo(), kEraseSuccessText);
    const auto progress = w.view.last(Kind::Progress);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->done, 8192u);
    const auto ended = w.view.last(Kind::OperationEnded);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->phase, Phase::Erase);
    EXPECT_TRUE(ended->enabled);
    w.usb.openDevice();
}

}  // namespace
}  // namespace norvane::flash
