// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "flash/UpdateSequence.h"
#include "image/FlashImage.h"
#include "tests/flash/RecordingView.h"
#include "tests/flash/ScriptedChip.h"

namespace norvane::flash {
namespace {

using test::RecordingView;
using test::Transfer;
using Kind = RecordingView::Kind;
using Result = UpdateSequence::ClickResult;

// The click handling of the Start button against a scripted chip that answers at once.
class UpdateSequenceTest : public ::testing::Test {
  protected:
    test::ScriptedChip fake;
    RecordingView view;
    FlashState state;
    SequenceFlags flags;
    hold::DeviceGuard guard;
    std::unique_ptr<FlashImage> image = std::make_unique<FlashImage>();
    UpdateSequence sequence{fake.chip, view, state, flags, guard, *image};
    std::size_t opensBefore = 0;

    void SetUp() override {
        fake.usb.closeDevice();
        fake.clear();
        opensBefore = fake.io.openedPaths().size();
        fillImage(*image, 0xFF);
        for (std::uint32_t i = 0; i < 1500; ++i) {
            image->bytes[i] = static_cast<std::uint8_t>(i * 5 + 3);
        }
        image->imageLength = 1500;
        std::fill(fake.memory.begin(), fake.memory.end(), 0x00);  // not blank before the erase
    }

    std::size_t countRequests(std::uint8_t request) const {
        std::size_t n = 0;
        for (const auto& t : fake.sent()) {
            n += t.request == request ? 1 : 0;
        }
        return n;
    }
    std::vector<std::string> status() const { return view.texts(Place::statusLine); }

    // The end is reported once, with the outcome, after every text and the Finish caption,
    // so a progress display that stops there shows the final state.
    void expectEndReported(bool succeeded) const {
        std::size_t ends = 0;
        std::size_t lastEnd = 0;
        std::size_t lastOther = 0;
        for (std::size_t i = 0; i < view.events.size(); ++i) {
            const auto kind = view.events[i].kind;
            if (kind == Kind::Ended) {
                ++ends;
                lastEnd = i;
                EXPECT_EQ(view.events[i].enabled, succeeded);
            } else if (kind == Kind::Text || kind == Kind::Caption || kind == Kind::Progress) {
                lastOther = i;
            }
        }
        EXPECT_EQ(ends, 1u);
        EXPECT_GT(lastEnd, lastOther);
    }
};

TEST_F(UpdateSequenceTest, CancelShowsTheAbortTextInRedAndSendsNothing) {
    view.answers = {Answer::Cancel};
    EXPECT_EQ(sequence.onStartClicked(), Result::Cancelled);

    EXPECT_EQ(view.confirmCaptions, std::vector<std::string>{"Warning"});
    EXPECT_EQ(view.last(Kind::Confirm)->text,
              "Firmware Update is a critical operation. Please make sure the power stays on and "
              "do not disconnect the device before the update is complete. Would you like to "
              "proceed?");
    EXPECT_EQ(status(), std::vector<std::string>{"Abort Firmware update process"});
    const auto style = view.last(Kind::Style);
    ASSERT_TRUE(style);
    EXPECT_EQ(style->colour, StatusColour::Red);
    EXPECT_EQ(style->pointSize, 10);
    EXPECT_TRUE(fake.sent().empty());
    EXPECT_EQ(fake.io.openedPaths().size(), opensBefore);
    EXPECT_TRUE(view.captions().empty());
    EXPECT_FALSE(view.last(Kind::Ended));  // nothing ran, so nothing ended
    EXPECT_FALSE(flags.updateRunning);
    EXPECT_FALSE(flags.updateFinished);
    EXPECT_EQ(sequence.caption(), StartCaption::Start);
}

TEST_F(UpdateSequenceTest, ASuccessfulUpdateWalksItsStepsAndEndsInBlue) {
    bool runningDuringMessages = true;
    view.onMessages = [&] { runningDuringMessages &= flags.updateRunning && guard.busy(); };
    EXPECT_EQ(sequence.onStartClicked(), Result::Updated);
    EXPECT_TRUE(runningDuringMessages);

    std::vector<std::string> expected = {
        "Enter ISP Mode",    "Clear Status register",   "Flash Erase All ",
        "Flash Erase All ",  "Start Blanking Check",    "Blanking Success",
        "Start Programming", "Programming Success",     "Start Verifying Check",
        "Verifying Success", "Firmware update success!"};
    EXPECT_EQ(status(), expected);
    EXPECT_EQ(view.captions(), (std::vector<std::string>{"Stop", "Finish"}));
    EXPECT_FALSE(view.last(Kind::Enabled)->enabled);
    const auto firstStyle = std::find_if(view.events.begin(), view.events.end(),
                                         [](const auto& e) { return e.kind == Kind::Style; });
    ASSERT_NE(firstStyle, view.events.end());
    EXPECT_EQ(firstStyle->colour, StatusColour::WindowText);
    EXPECT_EQ(firstStyle->pointSize, 10);
    EXPECT_EQ(view.last(Kind::Style)->colour, StatusColour::Blue);
    EXPECT_EQ(view.last(Kind::Style)->pointSize, 10);
    EXPECT_EQ(sequence.caption(), StartCaption::Finish);
    EXPECT_TRUE(flags.updateFinished);
    EXPECT_FALSE(flags.updateRunning);
    EXPECT_FALSE(flags.updateFailed);
    EXPECT_FALSE(guard.busy());
    EXPECT_FALSE(fake.usb.isOpen());
    expectEndReported(true);
    for (std::uint32_t i = 0; i < image->imageLength; ++i) {
        ASSERT_EQ(fake.memory[i], image->bytes[i]) << i;
    }
}

TEST_F(UpdateSequenceTest, SendsUnprotectEraseAndProtectAroundTheOperations) {
    EXPECT_EQ(sequence.onStartClicked(), Result::Updated);
    const auto t = fake.sent();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.front().request, 0x84);

    // the first flash writes: write enable, status 0x00, ... write enable, chip erase
    std::vector<std::vector<std::uint8_t>> spiWrites;
    for (const auto& x : t) {
        if (x.request == 0x80 && x.index == 1 && x.data.size() <= 2) {
            spiWrites.push_back(x.data);
        }
    }
    ASSERT_GE(spiWrites.size(), 6u);
    EXPECT_EQ(spiWrites[0], std::vector<std::uint8_t>{0x06});
    EXPECT_EQ(spiWrites[1], (std::vector<std::uint8_t>{0x01, 0x00}));
    EXPECT_EQ(spiWrites[2], std::vector<std::uint8_t>{0x06});
    EXPECT_EQ(spiWrites[3], std::vector<std::uint8_t>{0xC7});
    EXPECT_EQ(spiWrites[spiWrites.size() - 2], std::vector<std::uint8_t>{0x06});
    EXPECT_EQ(spiWrites.back(), (std::vector<std::uint8_t>{0x01, 0xFF}));

    // leaving ISP mode comes after the protection, and is the end of it
    std::size_t leave = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i].request == 0x85) {
            leave = i;
        }
    }
    ASSERT_GT(leave, 0u);
    EXPECT_EQ(leave, t.size() - 3);  // then bank 13 and register 0x07 = 0x00
    EXPECT_TRUE(t.back().isRegisterWrite(0x07, 0x00));
    EXPECT_EQ(countRequests(0x84), 1u);
    EXPECT_EQ(countRequests(0x85), 1u);
}

// A click on "Stop" asks nothing (the update must not wait behind a box). Before the erase
// it ends the update with the firmware kept; during the erase the first click only warns and
// the update finishes; a second stops after the erase, and the flash is protected again and
// ISP mode left either way.
TEST_F(UpdateSequenceTest, StopAsksNothingAndStopsOnlyWhereItIsSafeOrAskedTwice) {
    struct Case {
        const char* name;
        const char* clickAt;  // the status text during which the clicks come
        int clicks;
        StopRequest::Effect lastEffect;
        bool erased;
        bool succeeds;
        std::string lastNote;  // a prefix of the note the run ends with
    };
    const Case cases[] = {
        {"before the erase", "Enter ISP Mode", 1, StopRequest::Effect::StoppedSafely, false, false,
         std::string(kStoppedBeforeEraseNote)},
        {"once during the erase", "Flash Erase All ", 1, StopRequest::Effect::Warned, true, true,
         ""},
        {"twice during the erase", "Flash Erase All ", 2, StopRequest::Effect::StopsAfterStep, true,
         false, "Stopped after the erase had begun: the update is incomplete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clear();
        std::fill(fake.memory.begin(), fake.memory.end(), 0x00);
        view.events.clear();
        view.confirmCaptions.clear();
        flags = {};
        UpdateSequence run{fake.chip, view, state, flags, guard, *image};
        std::vector<Result> clickResults;
        std::vector<std::string> notesWhileRunning;
        view.onText = [&](Place place, std::string_view text) {
            if (place == Place::statusLine && text == c.clickAt && clickResults.empty()) {
                for (int i = 0; i < c.clicks; ++i) {
                    clickResults.push_back(run.onStartClicked());
                    notesWhileRunning.push_back(view.last(Kind::StopNote)->text);
                }
            }
        };
        EXPECT_EQ(run.onStartClicked(), Result::Updated);
        view.onText = nullptr;

        ASSERT_EQ(clickResults.size(), static_cast<std::size_t>(c.clicks));
        for (const Result r : clickResults) {
            EXPECT_EQ(r, Result::StopAsked);
        }
        EXPECT_EQ(run.lastStopEffect(), c.lastEffect);
        EXPECT_EQ(view.confirmCaptions.size(), 1u);
        EXPECT_EQ(flags.updateFailed, !c.succeeds);
        EXPECT_EQ(run.stoppedBeforeErase(), !c.erased);
        EXPECT_EQ(fake.memory[0] == 0xFF || fake.memory[0] == image->bytes[0], c.erased);
        const auto shown = status();
        EXPECT_EQ(std::find(shown.begin(), shown.end(), "Start Blanking Check") != shown.end(),
                  c.succeeds);
        if (c.clicks > 0 && c.lastEffect == StopRequest::Effect::Warned) {
            EXPECT_EQ(notesWhileRunning.front(), kStopWarningNote);
        }
        if (c.lastEffect == StopRequest::Effect::StopsAfterStep) {
            EXPECT_EQ(notesWhileRunning.back(), kStopAfterStepNote);
        }
        const std::string endNote = view.last(Kind::StopNote)->text;
        EXPECT_EQ(endNote.substr(0, c.lastNote.size()), c.lastNote) << endNote;
        EXPECT_EQ(endNote.empty(), c.lastNote.empty()) << endNote;
        if (c.erased) {
            // protected again after the erase, whatever the stop did
            std::vector<std::uint8_t> lastStatusWrite;
            for (const auto& x : fake.sent()) {
                if (x.request == 0x80 && x.index == 1 && x.data.size() == 2 && x.data[0] == 0x01) {
                    lastStatusWrite = x.data;
                }
            }
            EXPECT_EQ(lastStatusWrite, (std::vector<std::uint8_t>{0x01, 0xFF}));
        }
        EXPECT_EQ(countRequests(0x85), 1u);  // ISP mode left
        EXPECT_EQ(run.caption(), StartCaption::Finish);
        EXPECT_FALSE(flags.updateRunning);
    }
}

// The confirmation names what is about to be written.
TEST_F(UpdateSequenceTest, TheConfirmationCarriesTheSubject) {
    view.answers = {Answer::Cancel};
    sequence.setSubject("Writes fw.bin: 1500 bytes, checksum 0x1234.");
    EXPECT_EQ(sequence.onStartClicked(), Result::Cancelled);
    EXPECT_EQ(view.confirmSubjects,
              std::vector<std::string>{"Writes fw.bin: 1500 bytes, checksum 0x1234."});
}

// After "Finish" a click asks nothing and starts nothing: no confirmation of an update that
// would not come. A new image arms the button, and the next click runs a new update.
TEST_F(UpdateSequenceTest, AfterFinishOnlyANewImageArmsANewUpdate) {
    EXPECT_EQ(sequence.onStartClicked(), Result::Updated);
    fake.clear();
    for (int click = 0; click < 2; ++click) {
        EXPECT_EQ(sequence.onStartClicked(), Result::NotArmed);
        EXPECT_EQ(sequence.caption(), StartCaption::Finish);
        EXPECT_FALSE(flags.updateRunning);
        EXPECT_TRUE(flags.updateFinished);
    }
    EXPECT_EQ(view.confirmCaptions.size(), 1u);
    EXPECT_EQ(status().back(), kLoadForNewUpdateText);
    EXPECT_TRUE(fake.sent().empty());

    sequence.armForNewUpdate();
    EXPECT_EQ(sequence.caption(), StartCaption::Start);
    EXPECT_EQ(view.captions().back(), "Start");
    EXPECT_FALSE(flags.updateFinished);  // the device monitor watches the device again
    std::fill(fake.memory.begin(), fake.memory.end(), 0x00);
    EXPECT_EQ(sequence.onStartClicked(), Result::Updated);
    EXPECT_EQ(view.confirmCaptions.size(), 2u);
    EXPECT_EQ(status().back(), "Firmware update success!");
    EXPECT_EQ(fake.memory[0], image->bytes[0]);
}

TEST_F(UpdateSequenceTest, AClickWhileAnotherActionHoldsTheDeviceDoesNothing) {
    ASSERT_TRUE(guard.tryAcquire());
    EXPECT_EQ(sequence.onStartClicked(), Result::DeviceBusy);
    EXPECT_TRUE(view.events.empty());
    EXPECT_EQ(fake.io.openedPaths().size(), opensBefore);
    EXPECT_FALSE(flags.updateRunning);
    EXPECT_EQ(sequence.caption(), StartCaption::Start);

    // an Auto run that set updateRunning and holds the device: no update nested in it
    flags.updateRunning = true;
    EXPECT_EQ(sequence.onStartClicked(), Result::DeviceBusy);
    EXPECT_TRUE(flags.updateRunning);
    guard.release();
}

TEST_F(UpdateSequenceTest, ALoadDuringTheRunDoesNotChangeWhatIsProgrammed) {
    const auto original = image->bytes;
    bool loaded = false;
    view.onMessages = [&] {
        if (!loaded) {
            loaded = true;
            fillImage(*image, 0x00);
            image->imageLength = 4096;
        }
    };
    EXPECT_EQ(sequence.onStartClicked(), Result::Updated);
    EXPECT_FALSE(flags.updateFailed);
    for (std::uint32_t i = 0; i < 1500; ++i) {
        ASSERT_EQ(fake.memory[i], original[i]) << i;
    }
    EXPECT_EQ(fake.memory[1500], 0xFF);
    EXPECT_EQ(fake.readAddresses().back(), 1472u);  // the range of the click: 0 to 1500
}

TEST_F(UpdateSequenceTest, AnImageWithoutDataIsRefusedBeforeAnythingIsSent) {
    // no bytes, or only what an erased flash holds anyway: either would leave a blank device
    for (const bool allErased : {false, true}) {
        SCOPED_TRACE(allErased ? "all 0xFF" : "length 0");
        UpdateSequence run{fake.chip, view, state, flags, guard, *image};
        view.events.clear();
        fillImage(*image, allErased ? 0xFF : 0x00);
        image->imageLength = allErased ? 1500 : 0;
        EXPECT_EQ(run.onStartClicked(), Result::EmptyImage);
        EXPECT_EQ(status(),
                  std::vector<std::string>{"The firmware file holds no data: nothing to update"});
        EXPECT_EQ(view.last(Kind::Style)->colour, StatusColour::Red);
        EXPECT_TRUE(view.confirmCaptions.empty());
        EXPECT_TRUE(fake.sent().empty());
        EXPECT_EQ(fake.io.openedPaths().size(), opensBefore);
        EXPECT_FALSE(flags.updateRunning);
        EXPECT_FALSE(flags.updateFinished);
        EXPECT_EQ(run.caption(), StartCaption::Start);
    }
}

// Past the end of the flash the addresses wrap round to its start: an image longer than the
// identified flash is refused before anything is erased.
TEST_F(UpdateSequenceTest, AnImageLongerThanTheFlashIsRefusedBeforeTheErase) {
    fake.id = {0xEF, 0x40, 0x10};  // 64 KiB
    image->imageLength = 70000;
    EXPECT_EQ(sequence.onStartClicked(), Result::RangeRefused);
    EXPECT_TRUE(flags.updateFailed);
    EXPECT_NE(status().back().find("beyond the end of the flash (64 KB"), std::string::npos)
        << status().back();
    for (const auto& t : fake.sent()) {
        EXPECT_NE(t.request, 0x80) << "a flash write was sent";
    }
    EXPECT_EQ(countRequests(0x85), 1u);
    EXPECT_EQ(view.captions().back(), "Finish");
    EXPECT_FALSE(fake.usb.isOpen());
}

TEST_F(UpdateSequenceTest, AChipThatDidNotEnterIspModeIsLeftAlone) {
    fake.failTransfer = [](const Transfer& t) { return t.request == 0x84; };
    EXPECT_EQ(sequence.onStartClicked(), Result::Updated);
    EXPECT_TRUE(flags.updateFailed);
    EXPECT_EQ(status().back(), "The chip did not enter ISP mode: nothing was erased");
    ASSERT_TRUE(sequence.failure());
    EXPECT_EQ(sequence.failure()->text(), "entering ISP mode: I/O error");
    for (const auto& t : fake.sent()) {
        EXPECT_NE(t.request, 0x80) << "a flash write was sent";
    }
    EXPECT_TRUE(sequence.ispModeLeft());
}

TEST_F(UpdateSequenceTest, AStopKeepsTheFirmwareBeforeTheEraseAndProtectsAfterIt) {
    struct Case {
        const char* name;
        const char* signalAt;  // the status text at which signals arrive; "" before the click
        int signals;           // how many arrive there
        bool succeeds;         // a single signal after the erase began only warns
        int firstByte;         // 0x00 as before, 0xFF erased, or -1 the image's (programmed)
        const char* lastStatus;
        bool statusWritten;  // the status register was written (unprotect and protect)
        bool keptFirmware;
    };
    // Before the erase one signal ends the update at once: no unprotect, no erase, ISP mode
    // left. After it began the step that runs is finished (an erase or a programming cut
    // off half-way would help nobody), and only a second signal stops.
    const Case cases[] = {
        {"before the click", "", 1, false, 0x00, "Abort Firmware update process", false, true},
        {"entering ISP mode", "Enter ISP Mode", 1, false, 0x00, "Abort Firmware update process",
         false, true},
        {"during the unprotect", "Clear Status register", 1, false, 0x00,
         "Abort Firmware update process", true, true},
        {"once during the erase", "Flash Erase All ", 1, true, -1, "Firmware update success!", true,
         false},
        // the status line says that the update stopped, not the last step's success
        {"twice during the erase", "Flash Erase All ", 2, false, 0xFF,
         "Stopped before blank check: the update is incomplete", true, false},
        {"twice during programming", "Start Programming", 2, false, -1,
         "Stopped before verify: the update is incomplete", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clear();
        std::fill(fake.memory.begin(), fake.memory.end(), 0x00);
        view.events.clear();
        StopRequest stop;
        const auto signal = [&] {
            for (int i = 0; i < c.signals; ++i) {
                static_cast<void>(stop.signal());
            }
        };
        if (std::string_view(c.signalAt).empty()) {
            signal();
        }
        UpdateSequence run{fake.chip, view, state, flags, guard, *image};
        run.setStopRequest(&stop);
        bool signalled = false;
        view.onText = [&](Place place, std::string_view text) {
            if (place == Place::statusLine && text == c.signalAt && !signalled) {
                signalled = true;
                signal();
            }
        };
        EXPECT_EQ(run.onStartClicked(), Result::Updated);
        view.onText = nullptr;
        EXPECT_EQ(flags.updateFailed, !c.succeeds);
        EXPECT_EQ(status().back(), c.lastStatus);
        EXPECT_EQ(run.stoppedBeforeErase(), c.keptFirmware);
        if (c.keptFirmware) {
            ASSERT_TRUE(run.failure());
            EXPECT_NE(run.failure()->text().find("the device keeps its firmware"),
                      std::string::npos);
        }
        EXPECT_EQ(fake.memory[0], c.firstByte < 0 ? image->bytes[0] : c.firstByte);
        const auto shown = status();
        EXPECT_EQ(std::count(shown.begin(), shown.end(), "Start Verifying Check"),
                  c.succeeds ? 1 : 0);

        std::vector<std::vector<std::uint8_t>> statusWrites;
        bool erased = false;
        for (const auto& x : fake.sent()) {
            if (x.request == 0x80 && x.index == 1 && !x.data.empty() && x.data[0] == 0x01) {
                statusWrites.push_back(x.data);
            }
            erased = erased || (x.request == 0x80 && !x.data.empty() && x.data[0] == 0xC7);
        }
        EXPECT_EQ(erased, !c.keptFirmware);
        EXPECT_EQ(!statusWrites.empty(), c.statusWritten);
        if (c.statusWritten) {
            EXPECT_EQ(statusWrites.back(), (std::vector<std::uint8_t>{0x01, 0xFF}));
        }
        EXPECT_EQ(countRequests(0x85), 1u);
        EXPECT_FALSE(fake.usb.isOpen());
    }
}

TEST_F(UpdateSequenceTest, AFailedStepLeavesItsStartTextAndSkipsTheRest) {
    // 0x400 reads blank at the blank check and wrong at verify
    image->bytes[0x400] = 0xFF;
    fake.alterRead = [&](std::uint32_t address, int, std::span<std::uint8_t> b) {
        if (address == 0x400 && fake.readAttempts(0) > 1) {
            b[0] = 0xFE;
        }
    };
    EXPECT_EQ(sequence.onStartClicked(), Result::Updated);
    EXPECT_TRUE(flags.updateFailed);
    EXPECT_EQ(status().back(), "Start Verifying Check");
    EXPECT_EQ(view.lastText(Place::stepText), "Verifying Fail at 0x000400");
    EXPECT_EQ(view.captions().back(), "Finish");
    EXPECT_NE(view.last(Kind::Style)->colour, StatusColour::Blue);
    EXPECT_TRUE(flags.updateFinished);
    EXPECT_EQ(countRequests(0x85), 1u);
    expectEndReported(false);
}

TEST_F(UpdateSequenceTest, AnEraseThatNeverEndsSkipsTheOperations) {
    fake.idleStatus = 0x01;
    EXPECT_EQ(sequence.onStartClicked(), Result::Updated);
    EXPECT_EQ(status().back(), "Erase Flash Fail");
    EXPECT_TRUE(flags.updateFailed);
    EXPECT_TRUE(fake.readAddresses().empty());
    EXPECT_EQ(view.captions().back(), "Finish");
    // the read before unprotecting, three polls of 1000 reads (unprotect, erase, and the wait
    // for the flash before the protection, as long as an erase may take) and one look after
    // the protection write
    EXPECT_EQ(fake.statusReads(), 1 + 3000 + 1);
    EXPECT_EQ(countRequests(0x85), 1u);
    expectEndReported(false);
}

TEST_F(UpdateSequenceTest, TheGuardReportsTheEndOfTheUpdateOnceItHasFinished) {
    std::vector<bool> finishedWhenTold;
    guard.setReleaseListener(
        [&] { finishedWhenTold.push_back(flags.updateFinished && !flags.updateRunning); });
    EXPECT_EQ(sequence.onStartClicked(), Result::Updated);
    EXPECT_EQ(finishedWhenTold, std::vector<bool>{true});
}

TEST_F(UpdateSequenceTest, AFlashThatCannotBeIdentifiedIsLeftAloneAndIspModeIsLeft) {
    fake.failTransfer = [](const Transfer& t) {
        return t.request == 0x81 && t.data == std::vector<std::uint8_t>{0x9F};
    };
    EXPECT_EQ(sequence.onStartClicked(), Result::Updated);
    EXPECT_TRUE(flags.updateFailed);
    EXPECT_EQ(status().back(), "The flash could not be identified: nothing was erased");
    ASSERT_TRUE(sequence.failure());
    EXPECT_EQ(sequence.failure()->text(), "reading the flash ID: I/O error");
    // nothing was written to the flash: no status write, no erase, no program
    for (const auto& t : fake.sent()) {
        EXPECT_NE(t.request, 0x80) << "a flash write was sent";
    }
    EXPECT_TRUE(std::all_of(fake.memory.begin(), fake.memory.end(),
                            [](std::uint8_t b) { return b == 0x00; }));
    EXPECT_EQ(countRequests(0x85), 1u);
    EXPECT_TRUE(sequence.ispModeLeft());
    EXPECT_EQ(view.captions().back(), "Finish");
    EXPECT_FALSE(fake.usb.isOpen());
    EXPECT_FALSE(guard.busy());
}

// The protection is written again until the status reads back protected, a bounded number
// of times.
TEST_F(UpdateSequenceTest, TheProtectionIsWrittenAgainUntilItReadsBack) {
    const struct {
        int ignored;  // status writes the flash ignores, the unprotect write first
        std::size_t protectWrites;
        bool confirmed;
    } cases[] = {{0, 1, true}, {2, 2, true}, {3, 3, true}, {99, 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("ignored " + std::to_string(c.ignored));
        UpdateSequence run{fake.chip, view, state, flags, guard, *image};
        fake.clear();
        fake.statusBits = 0x00;
        fake.statusWritesIgnored = c.ignored;
        EXPECT_EQ(run.onStartClicked(), Result::Updated);
        std::size_t protectWrites = 0;
        for (const auto& t : fake.sent()) {
            protectWrites += t.request == 0x80 && t.data == std::vector<std::uint8_t>{0x01, 0xFF};
        }
        EXPECT_EQ(protectWrites, c.protectWrites);
        EXPECT_EQ(run.protectionConfirmed(), c.confirmed);
        // the firmware is in place whatever became of the protection
        EXPECT_FALSE(flags.updateFailed);
        EXPECT_EQ(status().back(), "Firmware update success!");
    }
}

TEST_F(UpdateSequenceTest, ALostIspExitAfterAGoodVerifyKeepsTheSuccessAndSaysSo) {
    fake.failTransfer = [](const Transfer& t) { return t.request == 0x85; };
    EXPECT_EQ(sequence.onStartClicked(), Result::Updated);
    EXPECT_FALSE(flags.updateFailed);
    EXPECT_EQ(status().back(), "Firmware update success!");
    EXPECT_TRUE(sequence.protectionConfirmed());
    EXPECT_FALSE(sequence.ispModeLeft());
    EXPECT_EQ(countRequests(0x85), static_cast<std::size_t>(kFinalStepAttempts));
    EXPECT_FALSE(sequence.failure());
}

// Remembers what it was told and what the flash held when it was told that the run starts.
class RecordingJournal : public UpdateJournal {
  public:
    explicit RecordingJournal(const test::ScriptedChip& chip) : chip_(chip) {}
    void started(const UpdateStarted& facts) noexcept override {
        starts.push_back(facts);
        memoryAtStart = chip_.memory;
        sentAtStart = chip_.sent().size();
    }
    void finished(const UpdateFinished& facts) noexcept override { ends.push_back(facts); }

    std::vector<UpdateStarted> starts;
    std::vector<UpdateFinished> ends;
    std::vector<std::uint8_t> memoryAtStart;
    std::size_t sentAtStart = 0;

  private:
    const test::ScriptedChip& chip_;
};

TEST_F(UpdateSequenceTest, TheJournalIsToldBeforeTheFlashChangesAndWhenTheRunHasEnded) {
    RecordingJournal journal(fake);
    sequence.setJournal(&journal);
    EXPECT_EQ(sequence.onStartClicked(), Result::Updated);

    ASSERT_EQ(journal.starts.size(), 1u);
    EXPECT_EQ(journal.starts[0].imageLength, 1500u);
    EXPECT_EQ(journal.starts[0].jedecId, fake.id);
    // nothing had been erased or written when it was told
    EXPECT_TRUE(std::all_of(journal.memoryAtStart.begin(), journal.memoryAtStart.end(),
                            [](std::uint8_t b) { return b == 0x00; }));
    const auto sent = fake.sent();
    for (std::size_t i = 0; i < journal.sentAtStart; ++i) {
        EXPECT_NE(sent[i].request, 0x80) << "a flash write was sent before the journal was told";
    }
    ASSERT_EQ(journal.ends.size(), 1u);
    EXPECT_TRUE(journal.ends[0].success);
    EXPECT_FALSE(journal.ends[0].failure);
    EXPECT_TRUE(journal.ends[0].protectionConfirmed);
    EXPECT_TRUE(journal.ends[0].ispModeLeft);
}

TEST_F(UpdateSequenceTest, TheJournalHearsAFailureWithItsCause) {
    RecordingJournal journal(fake);
    sequence.setJournal(&journal);
    image->bytes[0x400] = 0xFF;
    fake.alterRead = [&](std::uint32_t address, int, std::span<std::uint8_t> b) {
        if (address == 0x400 && fake.readAttempts(0) > 1) {
            b[0] = 0xFE;
        }
    };
    EXPECT_EQ(sequence.onStartClicked(), Result::Updated);
    ASSERT_EQ(journal.starts.size(), 1u);
    ASSERT_EQ(journal.ends.size(), 1u);
    EXPECT_FALSE(journal.ends[0].success);
    ASSERT_TRUE(journal.ends[0].failure);
    EXPECT_EQ(journal.ends[0].failure->text(), sequence.failure()->text());
}

TEST_F(UpdateSequenceTest, ARunThatNeverChangesTheFlashIsNotJournalled) {
    RecordingJournal journal(fake);
    sequence.setJournal(&journal);
    view.answers = {Answer::Cancel};
    EXPECT_EQ(sequence.onStartClicked(), Result::Cancelled);
    fake.id = {0xEF, 0x40, 0x10};  // 64 KiB
    image->imageLength = 70000;
    EXPECT_EQ(sequence.onStartClicked(), Result::RangeRefused);
    EXPECT_TRUE(journal.starts.empty());
    EXPECT_TRUE(journal.ends.empty());
}

}  // namespace
}  // namespace norvane::flash
