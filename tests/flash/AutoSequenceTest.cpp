// SPDX-License-Identifier: MIT
// The Auto sequence against the simulated chip on virtual time: its options, the access
// range, stop requests, refusals, and faults at every step.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/ChannelLease.h"
#include "device/ChipCommands.h"
#include "device/NorvaneUsb.h"
#include "flash/AutoSequence.h"
#include "flash/FlashBench.h"
#include "image/FlashImage.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"
#include "tests/flash/BootChipWorld.h"
#include "tests/flash/RecordingView.h"
#include "tests/flash/TestImages.h"

namespace norvane::flash {
namespace {

using Step = AutoSequence::Step;
using Result = AutoSequence::ClickResult;

// Runs the Auto sequence against a simulated device, inside a world object that supplies the view,
// flags, guard, image and the hooks the sequence calls back. A test prepares the world and clicks
// through onAutoClicked, which returns once the run has ended or been refused, then inspects the
// flash, the list of steps and the recorded texts, captions and messages. Events in the middle of
// a run come from the view's callbacks or from faults placed by transfer number. Old firmware put
// into the flash beforehand shows whether it was erased, programmed or left alone.
constexpr std::size_t kOldFirmwareLength = 16384;

std::unique_ptr<FlashImage> makeImage(std::uint32_t length) {
    return test::variedImage(length);
}

// The sequence works on this object's own image and range, and `*image` is dereferenced while the
// sequence is constructed, so both must be declared above it. The hooks capture `this`, so a world
// has to stay at its address for as long as it is used.
struct AutoWorld : test::BootChipWorld {
    std::unique_ptr<FlashImage> image;
    AccessRange range;
    std::vector<std::string> messages;
    std::vector<std::string> captions;
    int reloads = 0;
    bool reloadSucceeds = true;
    bool fileReady = true;
    AutoSequence sequence{chip, view, state, flags, guard, *image, range, hooks()};

    explicit AutoWorld(const std::string& profile = "c2-256", std::uint32_t length = 5000,
                       std::optional<platform::Clock::Duration> chipErase = std::nullopt)
        : BootChipWorld(config(profile, chipErase)), image(makeImage(length)) {
        // Goes straight into the flash array, without a transfer. Byte i is i * 7 + 1 cut to 8
        // bits: byte 1 is 8, byte 37 is 260 - 256 = 4. The start of the flash is therefore not
        // blank, and a skipped erase is noticed.
        auto contents = device.chip().flash().contents();
        for (std::size_t i = 0; i < kOldFirmwareLength; ++i) {
            contents[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
    }

    // Static because it runs in the initialiser of the base class, before the members of this
    // object exist.
    static sim::DeviceConfig config(const std::string& profile,
                                    std::optional<platform::Clock::Duration> chipErase) {
        sim::DeviceConfig c = bootConfig(profile);
        if (chipErase) {
            // A copy of the profile's timing, so only this world's chip erase takes another time
            // and the profile stays as it is for other tests. The profile name has to be a known
            // one.
            auto timing = sim::findFlashProfile(profile)->timing;
            timing.chipErase = *chipErase;
            c.flashTiming = timing;
        }
        return c;
    }

    // Called while `sequence` is being initialised. The lambdas read the members when the sequence
    // calls them, so a test may still change fileReady or reloadSucceeds after construction.
    AutoHooks hooks() {
        return {.deviceFound = [this] { return usb.isFound(); },
                .fileReady = [this] { return fileReady; },
                .reloadFile =
                    [this] {
                        // Only counts the call and leaves the image alone, so whatever a test put
                        // into the image survives the reload.
                        ++reloads;
                        return reloadSucceeds;
                    },
                .message = [this](std::string_view,
                                  std::string_view text) { messages.emplace_back(text); },
                .setCaption = [this](std::string_view c) { captions.emplace_back(c); }};
    }

    sim::SpiFlash& flash() { return device.chip().flash(); }
    // Compares the first imageLength bytes of the image, not the whole buffer. The caller must
    // choose `at` so that this many bytes still lie inside the flash.
    bool holdsImageAt(std::uint32_t at) {
        const auto contents = flash().contents();
        return std::equal(image->bytes.begin(), image->bytes.begin() + image->imageLength,
                          contents.begin() + at);
    }
    bool isProtected() {
        // Every bit of the part's mask has to be set: with a mask of 0x0C, a status of 0x04 would
        // count as unprotected.
        const auto bits = flash().profile().protectBits;
        return (flash().status() & bits) == bits;
    }
    std::string processInfo() const { return view.lastText(Place::stepText); }
};

// Only protection has to be switched on. The step lists below rely on the other operations being
// on, and assignRange being off, in a fresh AutoOptions.
AutoOptions allOn() {
    AutoOptions o;
    o.protect = true;
    return o;
}

// What holds after every run that started, whatever went wrong on the way.
void expectRunEnded(AutoWorld& w) {
    EXPECT_FALSE(w.flags.updateRunning);
    EXPECT_FALSE(w.sequence.running());
    EXPECT_FALSE(w.guard.busy());
    // ASSERT leaves this helper only, so back() is not reached on an empty list while the calling
    // test goes on. A click refused before the caption changes cannot be checked with this
    // function.
    ASSERT_FALSE(w.captions.empty());
    EXPECT_EQ(w.captions.back(), "Auto");
    EXPECT_FALSE(w.usb.isOpen());
    EXPECT_EQ(w.backend.openHandleCount(), 0u);
    EXPECT_EQ(w.backend.malformedRecords(), 0u) << w.backend.lastMalformed();
}

TEST(AutoSequence, AFullRunProgramsVerifiesProtectsAndLeavesIspOnEveryPart) {
    for (const char* profile : {"c2-256", "c2-32", "ef-256", "bf-aai"}) {
        AutoWorld w(profile);
        EXPECT_EQ(w.sequence.onAutoClicked(allOn()), Result::Ran) << profile;
        expectRunEnded(w);
        EXPECT_FALSE(w.flags.updateFailed) << profile;
        EXPECT_TRUE(w.holdsImageAt(0)) << profile;
        EXPECT_FALSE(w.device.chip().ispMode());
        EXPECT_TRUE(w.isProtected()) << profile;
        // 0x7F on the AAI part, 0xFF on the others
        const std::uint8_t value = std::string(profile) == "bf-aai" ? 0x7F : 0xFF;
        const auto writable = w.flash().profile().writableBits;
        // isProtected() looks at the protection bits alone; this compares all writable status
        // bits. Bits that cannot be written are masked out on both sides.
        EXPECT_EQ(w.flash().status() & writable, value & writable) << profile;
        // Protection and ISP exit come after the verify, yet its text is still the last one here:
        // in a successful run the closing steps do not replace it.
        EXPECT_EQ(w.processInfo(), "Verifying Success");
        EXPECT_EQ(w.captions, (std::vector<std::string>{"Stop", "Auto"}));
        EXPECT_EQ(w.reloads, 1);
    }
}

struct OptionCase {
    const char* what;
    // A pointer to member, so the loop can switch off exactly one option of an otherwise full set.
    bool AutoOptions::*option;
    std::vector<Step> steps;
};

TEST(AutoSequence, EachOptionOffSkipsItsStepsOnly) {
    // Switching the erase off takes ClearStatus away with it, while Identify and Reopen stay in
    // each list. Reloading is not a step, so its row shows the full list and only the reload count
    // tells that it was off.
    const std::vector<OptionCase> cases = {
        {"ISP Mode",
         &AutoOptions::ispMode,
         {Step::Identify, Step::ClearStatus, Step::Erase, Step::Reopen, Step::BlankCheck,
          Step::Program, Step::Verify, Step::Protect}},
        {"Reload File",
         &AutoOptions::reloadFile,
         {Step::EnterIsp, Step::Identify, Step::ClearStatus, Step::Erase, Step::Reopen,
          Step::BlankCheck, Step::Program, Step::Verify, Step::Protect, Step::LeaveIsp}},
        // without the erase the old firmware fails the blank check: program and verify are
        // skipped, protection and ISP exit still run
        {"Erase",
         &AutoOptions::erase,
         {Step::EnterIsp, Step::Identify, Step::Reopen, Step::BlankCheck, Step::Protect,
          Step::LeaveIsp}},
        {"Blank",
         &AutoOptions::blank,
         {Step::EnterIsp, Step::Identify, Step::ClearStatus, Step::Erase, Step::Reopen,
          Step::Program, Step::Verify, Step::Protect, Step::LeaveIsp}},
        {"Program",
         &AutoOptions::program,
         {Step::EnterIsp, Step::Identify, Step::ClearStatus, Step::Erase, Step::Reopen,
          Step::BlankCheck, Step::Verify, Step::Protect, Step::LeaveIsp}},
        {"Verify",
         &AutoOptions::verify,
         {Step::EnterIsp, Step::Identify, Step::ClearStatus, Step::Erase, Step::Reopen,
          Step::BlankCheck, Step::Program, Step::Protect, Step::LeaveIsp}},
        {"Flash Protect",
         &AutoOptions::protect,
         {Step::EnterIsp, Step::Identify, Step::ClearStatus, Step::Erase, Step::Reopen,
          Step::BlankCheck, Step::Program, Step::Verify, Step::LeaveIsp}},
    };
    for (const auto& c : cases) {
        AutoWorld w;
        AutoOptions options = allOn();
        options.*c.option = false;
        if (!options.ispMode) {
            // the flash is reachable only in ISP mode: the chip is in it already
            const ChannelLease channel(w.usb);
            ASSERT_TRUE(w.chip.setIspMode(true));
        }
        EXPECT_EQ(w.sequence.onAutoClicked(options), Result::Ran) << c.what;
        expectRunEnded(w);
        EXPECT_EQ(w.sequence.stepsRun(), c.steps) << c.what;
        EXPECT_EQ(w.reloads, options.reloadFile ? 1 : 0) << c.what;
        EXPECT_EQ(w.isProtected(), options.protect) << c.what;
        // The image gets into the flash only with both. Without the erase the blank check stops at
        // the old firmware; without programming the verify compares the image with erased bytes.
        // The other options change neither result.
        const bool everyOperation = options.erase && options.program;
        EXPECT_EQ(w.holdsImageAt(0), everyOperation) << c.what;
        // without the erase the blank check fails; without programming the verify does
        EXPECT_EQ(w.flags.updateFailed, !everyOperation) << c.what << " " << w.processInfo();
        if (!options.erase) {
            EXPECT_NE(w.processInfo().find("Blanking Fail at 0x"), std::string::npos);
        }
        const auto& texts = w.view.texts(Place::stepText);
        // Clearing the status register serves the erase: the text must be missing when the erase
        // is off and present in the other rows.
        const bool clearedStatus =
            std::find(texts.begin(), texts.end(), "Clear Status register") != texts.end();
        EXPECT_EQ(clearedStatus, options.erase) << c.what;
    }
}

TEST(AutoSequence, IspModeOffLeavesTheChipAsItWas) {
    AutoWorld w;
    {
        // The block ends the lease before the click, so the run starts with the chip in ISP mode
        // and opens the channel for itself.
        const ChannelLease channel(w.usb);
        ASSERT_TRUE(w.chip.setIspMode(true));
    }
    AutoOptions options = allOn();
    options.ispMode = false;
    EXPECT_EQ(w.sequence.onAutoClicked(options), AutoSequence::ClickResult::Ran);
    // Entry and exit hang on the same option: a run that did not enter ISP mode must not leave it
    // either.
    EXPECT_TRUE(w.device.chip().ispMode());
    EXPECT_TRUE(w.holdsImageAt(0));
}

TEST(AutoSequence, AssignedRangeErasesItsSectorsAndProgramsTheImageFromItsStart) {
    AutoWorld w("ef-256", 5000);
    auto contents = w.flash().contents();
    // Zeros in the assigned 64 KiB and in the 64 KiB after it make an erase visible: erased bytes
    // turn to 0xFF, untouched ones stay 0x00.
    std::fill(contents.begin() + 0x10000, contents.begin() + 0x30000, 0x00);
    AutoOptions options = allOn();
    options.assignRange = true;
    // The range is 0x10000 up to 0x20000. The 5000 bytes of image end at 0x11388, and from there
    // on the range must read as erased.
    options.range = *rangeFromKilobytes(64, 64).range;
    EXPECT_EQ(w.sequence.onAutoClicked(options), Result::Ran);
    expectRunEnded(w);
    EXPECT_FALSE(w.flags.updateFailed) << w.processInfo();
    EXPECT_EQ(w.range, (AccessRange{65536, 65536}));
    EXPECT_TRUE(w.holdsImageAt(65536));
    const auto after = w.flash().contents();
    // the rest of the range's sectors erased, the next sector and the old firmware untouched
    EXPECT_TRUE(std::all_of(after.begin() + 65536 + 5000, after.begin() + 0x20000,
                            [](std::uint8_t b) { return b == 0xFF; }));
    // The first byte past the range keeps its zero. Byte 1 of the old firmware is still 1 * 7 + 1
    // = 8, which a chip erase would have turned to 0xFF.
    EXPECT_EQ(after[0x20000], 0x00);
    EXPECT_EQ(after[1], 8);
}

TEST(AutoSequence, AnImageThatWouldRunPastTheAddressSpaceIsRefusedBeforeAnythingIsSent) {
    AutoWorld w;
    AutoOptions options = allOn();
    options.assignRange = true;
    options.range = *rangeFromKilobytes(16383, 1).range;  // 1 KB left, 5000 bytes of image
    const auto transfers = w.device.transfers();
    EXPECT_EQ(w.sequence.onAutoClicked(options), Result::RangeRefused);
    // This refusal goes through the same ending as a run: flag cleared, guard given back, caption
    // at Auto again. The second click below depends on that.
    expectRunEnded(w);
    EXPECT_EQ(w.device.transfers(), transfers);
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_NE(w.messages[0].find("beyond the flash's 24-bit address space"), std::string::npos);
    EXPECT_EQ(w.range, AccessRange{});  // the shared range is not changed
    // the next click starts a run at once
    EXPECT_EQ(w.sequence.onAutoClicked(allOn()), Result::Ran);
    EXPECT_TRUE(w.holdsImageAt(0));
}

TEST(AutoSequence, NoDeviceOrNoFileSaySoAndSendNothing) {
    {
        AutoWorld w;
        w.fileReady = false;
        const auto transfers = w.device.transfers();
        EXPECT_EQ(w.sequence.onAutoClicked(allOn()), Result::NoFile);
        EXPECT_EQ(w.messages, std::vector<std::string>{"Program File Not Ready !!    "});
        EXPECT_EQ(w.device.transfers(), transfers);
        EXPECT_FALSE(w.flags.updateRunning);
        // A missing file is noticed before the caption turns to Stop, so no caption is recorded at
        // all and expectRunEnded does not apply here.
        EXPECT_TRUE(w.captions.empty());
    }
    {
        AutoWorld w;
        w.backend.unplug(w.device);
        // Lets `usb` learn of the unplug: the deviceFound hook asks usb.isFound(), not the
        // simulated device.
        w.usb.checkPresence();
        EXPECT_EQ(w.sequence.onAutoClicked(allOn()), Result::NoDevice);
        EXPECT_EQ(w.messages, std::vector<std::string>{"USB device is NOT available !!    "});
        EXPECT_FALSE(w.flags.updateRunning);
    }
}

TEST(AutoSequence, StopSkipsTheRemainingOperationsButStillProtectsAndLeavesIsp) {
    AutoWorld w;
    // the click arrives while the blank check processes messages
    w.view.onMessages = [&] {
        // The view calls this from inside the run, so the click below re-enters onAutoClicked on
        // the same sequence and is taken as a stop request. The stopRequested() test keeps later
        // rounds of messages from clicking again.
        if (w.view.lastText(Place::stepText) == "Start Blanking Check" &&
            !w.sequence.stopRequested()) {
            EXPECT_EQ(w.sequence.onAutoClicked(allOn()), Result::StopRequested);
            EXPECT_TRUE(w.flags.updateRunning);
        }
    };
    EXPECT_EQ(w.sequence.onAutoClicked(allOn()), Result::Ran);
    expectRunEnded(w);
    // BlankCheck is listed because it had already begun. Program and Verify are gone, while
    // Protect and LeaveIsp are not subject to the stop.
    EXPECT_EQ(w.sequence.stepsRun(),
              (std::vector<Step>{Step::EnterIsp, Step::Identify, Step::ClearStatus, Step::Erase,
                                 Step::Reopen, Step::BlankCheck, Step::Protect, Step::LeaveIsp}));
    EXPECT_TRUE(w.isProtected());
    EXPECT_FALSE(w.device.chip().ispMode());
    // One caption more than in an undisturbed run: the stop click sets Auto at once, and the end
    // of the run sets it again.
    EXPECT_EQ(w.captions, (std::vector<std::string>{"Stop", "Auto", "Auto"}));
}

TEST(AutoSequence, ASignalStopBeforeTheEraseKeepsTheFlashAndOneAfterItOnlyWarns) {
    // `stopped` and `flashChanged` are what the sequence must report afterwards. Up to the erase a
    // single signal is enough to stop; once the flash has changed, it takes a second one.
    struct Case {
        const char* name;
        const char* signalAt;  // the step text at which signals arrive; "" before the click
        int signals;
        bool stopped;
        bool flashChanged;
    };
    const Case cases[] = {
        {"before the click", "", 1, true, false},
        {"during the unprotect", "Clear Status register", 1, true, false},
        {"once during the blank check", "Start Blanking Check", 1, false, true},
        {"twice during the blank check", "Start Blanking Check", 2, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AutoWorld w;
        // A copy is needed, since contents() gives access to the live array that the run may
        // change.
        const std::vector<std::uint8_t> before(w.device.chip().flash().contents().begin(),
                                               w.device.chip().flash().contents().end());
        StopRequest stop;
        const auto signal = [&] {
            for (int i = 0; i < c.signals; ++i) {
                static_cast<void>(stop.signal());
            }
        };
        if (std::string_view(c.signalAt).empty()) {
            signal();
        }
        w.sequence.setStopRequest(&stop);
        // Limits a case to one burst even if its text is shown again. Otherwise a case with one
        // signal could deliver two and turn the warning into a stop.
        bool signalled = false;
        w.view.onText = [&](Place, std::string_view text) {
            if (text == c.signalAt && !signalled) {
                signalled = true;
                signal();
            }
        };
        EXPECT_EQ(w.sequence.onAutoClicked(allOn()), Result::Ran);
        // The callback refers to locals of this loop pass, so it is taken off as soon as the run
        // is over.
        w.view.onText = nullptr;
        expectRunEnded(w);
        EXPECT_EQ(w.sequence.stopRequested(), c.stopped);
        EXPECT_EQ(w.sequence.flashChanged(), c.flashChanged);
        const auto& steps = w.sequence.stepsRun();
        // One signal in the blank check gives Erase 1 and Program 1; two give Erase 1 and Program
        // 0. A stop before the erase gives 0 for both.
        EXPECT_EQ(std::count(steps.begin(), steps.end(), Step::Erase), c.flashChanged ? 1 : 0);
        EXPECT_EQ(std::count(steps.begin(), steps.end(), Step::Program), c.stopped ? 0 : 1);
        if (!c.flashChanged) {
            EXPECT_TRUE(std::equal(before.begin(), before.end(),
                                   w.device.chip().flash().contents().begin()));
        }
        EXPECT_FALSE(w.device.chip().ispMode());
    }
}

TEST(AutoSequence, AnotherActionHoldingTheDeviceStartsNoRun) {
    AutoWorld w;
    // Taken by hand, so it has to be given back by hand at the end of the test. The sequence tells
    // of the refusal in the step text and starts nothing.
    ASSERT_TRUE(w.guard.tryAcquire());
    const auto transfers = w.device.transfers();
    EXPECT_EQ(w.sequence.onAutoClicked(allOn()), Result::DeviceBusy);
    EXPECT_EQ(w.processInfo(), kDeviceBusyText);
    EXPECT_EQ(w.device.transfers(), transfers);
    EXPECT_FALSE(w.flags.updateRunning);
    w.guard.release();
}

// --- faults -----------------------------------------------------------------------------

struct SweepCase {
    const char* profile;
};

// The parameter is the name of a flash profile; both sweeps below run once for each name in the
// instantiation.
class AutoFaultSweep : public ::testing::TestWithParam<const char*> {};

// Every run ends cleanly; when the device still answers, ISP mode is left and the flash is
// protected again.
void expectEndedSafely(AutoWorld& w, const std::string& what) {
    SCOPED_TRACE(what);
    expectRunEnded(w);
    // A chip that is unplugged can no longer be told to leave ISP mode or to protect itself, so
    // these two are required only while it is still there.
    if (w.device.plugged()) {
        EXPECT_FALSE(w.device.chip().ispMode());
        EXPECT_TRUE(w.isProtected());
    }
    // A run may get over a fault or report failure, and both are accepted. What may not happen is
    // success reported without the image in the flash.
    if (!w.flags.updateFailed) {
        EXPECT_TRUE(w.holdsImageAt(0));
    }
}

// Transfers of a whole run without faults, to place faults over all of it.
std::uint64_t cleanRunTransfers(const char* profile) {
    // Image length and erase time must be the same as in the sweeps, or transfer n would fall on a
    // different step there. A shorter erase also means fewer polls and so fewer transfers to sweep
    // over.
    AutoWorld clean(profile, 1200, std::chrono::milliseconds(300));
    // The device counts transfers from its creation on, so a run's share is the difference between
    // two readings.
    const auto before = clean.device.transfers();
    EXPECT_EQ(clean.sequence.onAutoClicked(allOn()), AutoSequence::ClickResult::Ran);
    EXPECT_FALSE(clean.flags.updateFailed);
    return clean.device.transfers() - before;
}

TEST_P(AutoFaultSweep, ALostTransferAtAnyStepEndsTheRunSafely) {
    const std::uint64_t total = cleanRunTransfers(GetParam());
    ASSERT_GT(total, 50u);
    // Spreads the faults over the run without trying each transfer: a total of 400 gives a stride
    // of 5 and 80 runs. The lower limit of 1 matters for totals below 80, where a stride of 0
    // would loop for ever.
    const std::uint64_t stride = std::max<std::uint64_t>(1, total / 80);
    for (std::uint64_t n = 1; n <= total; n += stride) {
        AutoWorld w(GetParam(), 1200, std::chrono::milliseconds(300));
        // The fault takes an absolute transfer number, so n = 1 hits the first transfer after the
        // click.
        w.device.faults().failTransferAt = w.device.transfers() + n;
        EXPECT_EQ(w.sequence.onAutoClicked(allOn()), Result::Ran);
        expectEndedSafely(w, "lost transfer " + std::to_string(n));
    }
}

TEST_P(AutoFaultSweep, UnplugAtAnyStepEndsTheRun) {
    const std::uint64_t total = cleanRunTransfers(GetParam());
    // n stays below the total because an unplug after the last transfer would disturb nothing. A
    // total of 300 gives steps of 20 and 15 runs.
    for (std::uint64_t n = 1; n < total; n += std::max<std::uint64_t>(1, total / 15)) {
        AutoWorld w(GetParam(), 1200, std::chrono::milliseconds(300));
        w.device.faults().unplugAfterTransfers = w.device.transfers() + n;
        EXPECT_EQ(w.sequence.onAutoClicked(allOn()), Result::Ran);
        expectEndedSafely(w, "unplug after " + std::to_string(n));
    }
}

// One part that is programmed with AAI and one that is not, so the faults fall into both ways of
// programming.
INSTANTIATE_TEST_SUITE_P(Parts, AutoFaultSweep, ::testing::Values("c2-256", "bf-aai"));

TEST(AutoSequence, AFlashStuckBusyFailsTheEraseAndSkipsTheOperations) {
    AutoWorld w;
    w.device.faults().flashStuckBusy = true;
    EXPECT_EQ(w.sequence.onAutoClicked(allOn()), Result::Ran);
    expectRunEnded(w);
    EXPECT_TRUE(w.flags.updateFailed);
    EXPECT_FALSE(w.device.chip().ispMode());
    const auto& texts = w.view.texts(Place::stepText);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Erase Flash Fail"), texts.end());
    const auto& steps = w.sequence.stepsRun();
    // The failed erase keeps even the blank check from starting, yet the run still ends with the
    // ISP exit.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), Step::BlankCheck), 0);
    EXPECT_EQ(steps.back(), Step::LeaveIsp);
}

TEST(AutoSequence, AnEraseTimeoutSkipsTheOperationsButStillRunsTheClosingSteps) {
    // a chip erase longer than the 1000 polls of 10 ms wait for it (a flash still erasing
    // ignores the protection write: what is checked is that it was not skipped)
    AutoWorld w("c2-256", 5000, std::chrono::seconds(30));
    EXPECT_EQ(w.sequence.onAutoClicked(allOn()), Result::Ran);
    expectRunEnded(w);
    EXPECT_FALSE(w.device.chip().ispMode());
    // Identical to the full list except for BlankCheck, Program and Verify: Reopen still follows
    // the failed erase, and Protect is still attempted.
    EXPECT_EQ(w.sequence.stepsRun(),
              (std::vector<Step>{Step::EnterIsp, Step::Identify, Step::ClearStatus, Step::Erase,
                                 Step::Reopen, Step::Protect, Step::LeaveIsp}));
    EXPECT_TRUE(w.flags.updateFailed);
    const auto& texts = w.view.texts(Place::stepText);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Erase Flash Fail"), texts.end());
}

// Past the end of the flash the addresses wrap round onto its start, where the firmware is.
TEST(AutoSequence, ARangePastTheEndOfTheFlashIsRefusedBeforeAnythingIsErased) {
    // The flash ends at 262144. An image of 5000 bytes from 254 KB would end at 265096, past it.
    // In the second case 2048 bytes from 252 KB end at 254 KB and fit, but the 8 KB to erase would
    // reach 260 KB.
    const struct {
        const char* name;
        std::int64_t startKb, sizeKb;
        bool erase;  // the range's sectors would end past the flash; the image would not
    } cases[] = {
        {"the image from 254 KB", 254, 32, false},
        {"the erase from 252 KB", 252, 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AutoWorld w("c2-256", c.erase ? 2048 : 5000);  // 256 KiB
        const auto writes = w.flash().arrayWrites();
        const auto status = w.flash().status();
        AutoOptions options = allOn();
        options.assignRange = true;
        options.range = *rangeFromKilobytes(c.startKb, c.sizeKb).range;
        EXPECT_EQ(w.sequence.onAutoClicked(options), Result::RangeRefused);
        expectRunEnded(w);
        // The old firmware and the status register must both be as they were, so the refusal has
        // to come before the unprotect and not just before the erase.
        EXPECT_EQ(w.flash().arrayWrites(), writes);
        EXPECT_EQ(w.flash().status(), status);  // not even the protection was written
        EXPECT_FALSE(w.device.chip().ispMode());
        ASSERT_EQ(w.messages.size(), 1u);
        EXPECT_NE(w.messages[0].find("beyond the end of the flash (256 KB"), std::string::npos)
            << w.messages[0];
        EXPECT_EQ(w.processInfo(), w.messages[0]);
        // The flash size is known only after Identify, so this refusal, unlike the one for the
        // address space, comes after ISP entry. Protect is missing too, since nothing was
        // unprotected, but the ISP mode that was entered is left again.
        EXPECT_EQ(w.sequence.stepsRun(), (std::vector<Step>{Step::EnterIsp, Step::Identify,
                                                            Step::Reopen, Step::LeaveIsp}));
    }
}

TEST(AutoSequence, ASectorEraseOffTheSectorBoundariesSaysWhichSectorsItErases) {
    AutoWorld w("c2-256", 3000);
    AutoOptions options = allOn();
    options.assignRange = true;
    // The range begins 0x400 into the sector at 0x010000 and ends in the middle of the one at
    // 0x011000, so both are erased whole and the text names 8 KiB for a range of 5.
    options.range = *rangeFromKilobytes(65, 5).range;  // 0x010400 .. 0x0117FF
    EXPECT_EQ(w.sequence.onAutoClicked(options), Result::Ran);
    const auto& texts = w.view.texts(Place::stepText);
    EXPECT_NE(
        std::find(texts.begin(), texts.end(),
                  "Flash Sector Erase: erases sectors 0x010000..0x011FFF (2 sectors of 4 KiB)"),
        texts.end());
}

// An image without data, or a file that does not reload, would have the run erase the device
// and program nothing.
TEST(AutoSequence, AFileThatDoesNotReloadOrHoldsNoDataIsRefusedBeforeAnythingIsSent) {
    const struct {
        const char* name;
        bool reloadFails;
        bool allErased;
        Result result;
        std::string_view text;
    } cases[] = {
        {"reload fails", true, false, Result::ReloadFailed, kReloadFailText},
        {"only 0xFF", false, true, Result::EmptyImage, kAutoEmptyImageText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AutoWorld w;
        w.reloadSucceeds = !c.reloadFails;
        if (c.allErased) {
            // Changes the image after the sequence was built. That works because the sequence
            // refers to this same object and the reload hook does not replace it.
            fillImage(*w.image, 0xFF);
        }
        const auto transfers = w.device.transfers();
        EXPECT_EQ(w.sequence.onAutoClicked(allOn()), c.result);
        // Both refusals come after the caption has turned to Stop, so the full ending is expected
        // here, unlike for a file that is not ready.
        expectRunEnded(w);
        EXPECT_EQ(w.device.transfers(), transfers);
        EXPECT_EQ(w.processInfo(), c.text);
        EXPECT_TRUE(w.sequence.stepsRun().empty());
    }
}

// The closing steps count: a run whose protection or ISP exit did not go through failed.
TEST(AutoSequence, AnUnplugBeforeTheRunsLastTransferFailsTheRun) {
    const std::uint64_t total = cleanRunTransfers("c2-256");
    // Also keeps the unsigned total - 40 below from wrapping round to a huge number.
    ASSERT_GT(total, 60u);
    // Each of the last 40 transfers is tried without a stride. With n = total - 1 only the final
    // transfer is lost, and even that must make the run count as failed.
    for (std::uint64_t n = total - 40; n < total; ++n) {
        AutoWorld w("c2-256", 1200, std::chrono::milliseconds(300));
        w.device.faults().unplugAfterTransfers = w.device.transfers() + n;
        EXPECT_EQ(w.sequence.onAutoClicked(allOn()), Result::Ran);
        SCOPED_TRACE("unplug after " + std::to_string(n));
        EXPECT_TRUE(w.flags.updateFailed);
        ASSERT_TRUE(w.sequence.failure());
        // the last ten transfers are the protection's and the ISP exit's
        const auto& step = w.sequence.failure()->step;
        // For a smaller n the unplug may fall into an earlier step, so the name of the failed step
        // is checked only for the last ten.
        if (n >= total - 10) {
            EXPECT_TRUE(step == "protect" || step == "leave ISP mode") << step;
        }
    }
}

TEST(AutoSequence, AChipThatDoesNotEnterIspModeSkipsEveryOperation) {
    AutoWorld w;
    w.device.faults().failTransferAt = w.device.transfers() + 1;  // the ISP entry request
    // Just one transfer is lost and the device answers again afterwards, so the operations are
    // skipped because ISP mode was not entered, not because the device is gone.
    w.device.faults().failTransferCount = 1;
    const auto writes = w.flash().arrayWrites();
    EXPECT_EQ(w.sequence.onAutoClicked(allOn()), Result::Ran);
    EXPECT_TRUE(w.flags.updateFailed);
    ASSERT_TRUE(w.sequence.failure());
    EXPECT_EQ(w.sequence.failure()->step, "enter ISP mode");
    EXPECT_EQ(w.flash().arrayWrites(), writes);
    const auto& steps = w.sequence.stepsRun();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), Step::Erase), 0);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), Step::Program), 0);
}

}  // namespace
}  // namespace norvane::flash
