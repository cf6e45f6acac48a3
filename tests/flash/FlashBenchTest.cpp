// SPDX-License-Identifier: MIT
// The flash bench's single commands and operations against the simulated chip: what each
// says when it fails, and what it waits for.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/ChannelLease.h"
#include "device/ChipCommands.h"
#include "device/NorvaneUsb.h"
#include "flash/FlashBench.h"
#include "flash/UpdateSequence.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"
#include "tests/flash/BootChipWorld.h"
#include "tests/flash/RecordingView.h"

namespace norvane::flash {
namespace {

using Kind = test::RecordingView::Kind;

struct BenchWorld : test::BootChipWorld {
    FlashOperations ops{chip, view, state};
    std::optional<ChannelLease> channel;

    explicit BenchWorld(const std::string& profile = "c2-256") : BootChipWorld(profile) {
        channel.emplace(usb);
        flash().setStatus(0x00);  // unprotected, as the bench's user leaves it before an erase
    }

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

// The bench's Enter ISP sets bank 13 up before the request, and is true only when every one of
// its transfers went through: a lost set-up write is an ISP entry that failed.
TEST(FlashBench, BenchIspEntrySetsUpBank13FirstAndCountsEveryTransfer) {
    {
        BenchWorld w;
        ASSERT_TRUE(enterBenchIspMode(w.chip));
        EXPECT_TRUE(w.device.chip().ispMode());
        const auto writes = w.device.chip().ispSetupWrites();
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.front(), (sim::RegisterWrite{13, 0x01, 0x03}));
    }
    BenchWorld probe;
    const std::uint64_t before = probe.device.transfers();
    ASSERT_TRUE(enterBenchIspMode(probe.chip));
    const std::uint64_t count = probe.device.transfers() - before;
    ASSERT_GE(count, 3u);
    for (std::uint64_t n = 1; n <= count; ++n) {
        BenchWorld w;
        w.device.faults().failTransferAt = w.device.transfers() + n;
        EXPECT_FALSE(enterBenchIspMode(w.chip)) << "transfer " << n << " of " << count << " lost";
    }
}

TEST(FlashBench, ChipIdIsShownAsTheBenchShowsIt) {
    EXPECT_EQ(chipIdText({0xC2, 0x20, 0x18}), "0xC2,  0x20,  0x18,  ");
    EXPECT_EQ(chipIdText({0x00, 0x0A, 0xFF}), "0x00,  0x0A,  0xFF,  ");
}

// A blank check, program or verify settles its span and its copy of the image before the
// device is touched, and refuses bytes that would reach past the 24-bit address space.
TEST(FlashBench, PreparationSettlesSpanAndImageOrRefuses) {
    auto image = std::make_unique<FlashImage>();
    for (std::size_t i = 0; i < kFlashImageSize; ++i) {
        image->bytes[i] = static_cast<std::uint8_t>(i * 3);
    }
    image->imageLength = 0x3000;
    const auto space = static_cast<std::uint32_t>(kFlashAddressSpace);
    const struct {
        const char* name;
        std::uint32_t length;
        bool assign;
        AccessRange range;
        bool refused;
        OperationSpan span;
        std::size_t copied;
    } cases[] = {
        {"all: from 0", 0x3000, false, {0x8000, 0x8000}, false, {0, 0x3000}, 0x3000},
        {"assigned: from the start",
         0x3000,
         true,
         {0x8000, 0x8000},
         false,
         {0x8000, 0xB000},
         0x3000},
        {"ends at the last address",
         0x3000,
         true,
         {space - 0x3000, 0},
         false,
         {space - 0x3000, space},
         0x3000},
        {"one byte too far", 0x3000, true, {space - 0x2FFF, 0}, true, {}, 0},
        {"a start beyond the range is not used for all",
         0x3000,
         false,
         {space - 0x10, 0},
         false,
         {0, 0x3000},
         0x3000},
        {"a typed length beyond the image buffer",
         0x50000,
         false,
         {},
         false,
         {0, 0x50000},
         kFlashImageSize},
        {"nothing", 0, true, {0x1000, 0}, false, {0x1000, 0x1000}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto prepared = prepareBenchOperation(*image, c.length, c.assign, c.range);
        EXPECT_EQ(!prepared.refusal.empty(), c.refused) << prepared.refusal;
        if (c.refused) {
            EXPECT_TRUE(prepared.image.empty());
            continue;
        }
        EXPECT_EQ(prepared.span.from, c.span.from);
        EXPECT_EQ(prepared.span.to, c.span.to);
        ASSERT_EQ(prepared.image.size(), c.copied);
        EXPECT_TRUE(std::equal(prepared.image.begin(), prepared.image.end(), image->bytes.begin()));
    }
    // the copy is the image as it was: a later load does not reach it
    const auto prepared = prepareBenchOperation(*image, 0x10, false, {});
    image->bytes[0] = 0xEE;
    EXPECT_EQ(prepared.image[0], 0x00);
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
    // the status the failure names is the status the view's status place shows
    EXPECT_EQ(w.view.lastText(Place::statusRegister), "Status Register: 0x9E");
    EXPECT_EQ(w.ops.lastStatusRead(), std::optional<std::uint8_t>{0x9E});
}

// A blank check or verify of an empty span reads nothing: its success says why nothing was
// checked (no file loaded, or an empty typed range); a span with bytes is checked as ever.
TEST(FlashBench, ACheckOfAnEmptySpanSaysNothingWasChecked) {
    const auto image = std::make_unique<FlashImage>();
    struct Case {
        const char* name;
        std::uint32_t length;
        bool assign;
        AccessRange range;
        BenchOperation operation;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"no file, blank check",
         0,
         false,
         {},
         BenchOperation::BlankCheck,
         "Blanking Success: nothing was checked, because no file is loaded"},
        {"no file, verify",
         0,
         false,
         {},
         BenchOperation::Verify,
         "Verifying Success: nothing was checked, because no file is loaded"},
        {"an empty typed range",
         0,
         true,
         {0x1000, 0},
         BenchOperation::BlankCheck,
         "Blanking Success: nothing was checked, because the range is empty"},
        {"a file", 0x100, false, {}, BenchOperation::BlankCheck, "Blanking Success"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BenchWorld w;
        w.enterIsp();
        auto contents = w.flash().contents();
        std::fill(contents.begin() + 0x200, contents.begin() + 0x300, 0x5A);  // not blank there
        const auto prepared = prepareBenchOperation(*image, c.length, c.assign, c.range);
        ASSERT_TRUE(prepared.refusal.empty());
        EXPECT_EQ(runBenchOperation(c.operation, w.ops, w.view, prepared.image, prepared.span, true,
                                    prepared.emptySpanNote),
                  BenchOutcome::Done);
        EXPECT_EQ(w.processInfo(), c.said);
    }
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
    EXPECT_EQ(runBenchErase(w.chip, w.ops, w.view, w.flags, false, {}), EraseOutcome::TimedOut);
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
    EXPECT_EQ(runBenchErase(w.chip, w.ops, w.view, w.flags, true, {0, 8192}), EraseOutcome::Done);
    EXPECT_EQ(w.processInfo(),
              std::string(kEraseSuccessText) + ": sectors 0x000000..0x001FFF (2 sectors of 4 KiB)");
    const auto progress = w.view.last(Kind::Progress);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->done, 8192u);
    const auto ended = w.view.last(Kind::OperationEnded);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->phase, Phase::Erase);
    EXPECT_TRUE(ended->enabled);
}

// The bench sends a range as typed, and the flash erases the whole sectors the addresses sent
// fall in: the result names those, not the range typed.
TEST(FlashBench, TheResultOfASectorEraseNamesTheSectorsTheFlashErased) {
    const struct {
        AccessRange range;
        bool assign;
        std::string result;
    } cases[] = {
        {{2048, 1024}, true, "Erase Flash Success: sectors 0x000000..0x000FFF (1 sector of 4 KiB)"},
        {{254 * 1024, 2048},
         true,
         "Erase Flash Success: sectors 0x03F000..0x03FFFF (1 sector of 4 KiB)"},
        {{0x800, 0x1000},
         true,
         "Erase Flash Success: sectors 0x000000..0x000FFF (1 sector of 4 KiB)"},
        {{0, 0}, true, "Erase Flash Success: no sector"},
        {{}, false, "Erase Flash Success"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        BenchWorld w;
        w.enterIsp();
        auto contents = w.flash().contents();
        std::fill(contents.begin(), contents.end(), 0x00);
        EXPECT_EQ(runBenchErase(w.chip, w.ops, w.view, w.flags, c.assign, c.range),
                  EraseOutcome::Done);
        EXPECT_EQ(w.processInfo(), c.result);
        if (c.assign && c.range.size > 0) {
            const SectorSpan erased = sectorsErased(c.range);
            for (std::uint64_t a = 0; a < contents.size(); a += 4096) {
                const bool in = a >= erased.first && a < erased.end;
                EXPECT_EQ(contents[a], in ? 0xFF : 0x00) << a;
            }
        }
    }
}

}  // namespace
}  // namespace norvane::flash
