// SPDX-License-Identifier: MIT
// An exception thrown in the middle of a run (from the view, from a reload hook) must leave the
// device as a run that failed would: the flash protected again, ISP mode left, the channel
// closed, the guard free and no flag set.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "device/ChipCommands.h"
#include "device/NorvaneUsb.h"
#include "flash/AutoSequence.h"
#include "flash/UpdateSequence.h"
#include "image/FlashImage.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"
#include "tests/flash/BootChipWorld.h"
#include "tests/flash/RecordingView.h"
#include "tests/flash/TestImages.h"

namespace norvane::flash {
namespace {

struct ViewFault : std::runtime_error {
    ViewFault() : std::runtime_error("the view failed") {}
};

struct World : test::BootChipWorld {
    std::unique_ptr<FlashImage> image = test::variedImage(5000);

    explicit World(const std::string& profile) : BootChipWorld(profile) {}

    // Throws from the view when it is given `text` to show, once.
    void throwOnText(std::string_view text) {
        view.onText = [this, wanted = std::string(text)](Place, std::string_view shown) {
            if (shown == wanted && !thrown) {
                thrown = true;
                throw ViewFault();
            }
        };
    }

    // What must hold once the exception has left the run.
    void expectLeftSafely() {
        EXPECT_TRUE(flashProtected());
        EXPECT_FALSE(device.chip().ispMode());
        EXPECT_FALSE(usb.isOpen());
        EXPECT_EQ(backend.openHandleCount(), 0u);
        EXPECT_FALSE(flags.updateRunning);
        EXPECT_FALSE(guard.busy());
        EXPECT_EQ(backend.malformedRecords(), 0u) << backend.lastMalformed();
    }

    bool thrown = false;
};

// Texts the update shows on its way, from just after ISP entry to just before the closing
// steps: before the unprotect, after it, after the erase and after the last operation.
constexpr const char* kUpdateThrowPoints[] = {
    "Clear Status register",
    "Start Blanking Check",
    "Start Programming",
    "Verifying Success",
};

TEST(ExceptionExit, AViewThatThrowsDuringAnUpdateLeavesTheDeviceSafe) {
    for (const char* profile : {"c2-256", "bf-aai"}) {
        for (const char* point : kUpdateThrowPoints) {
            SCOPED_TRACE(std::string(profile) + ", throwing at " + point);
            World w(profile);
            UpdateSequence sequence(w.chip, w.view, w.state, w.flags, w.guard, *w.image);
            w.throwOnText(point);
            EXPECT_THROW((void)sequence.onStartClicked(), ViewFault);
            ASSERT_TRUE(w.thrown);
            w.expectLeftSafely();
        }
    }
}

TEST(ExceptionExit, AViewThatThrowsDuringTheErasePollLeavesTheDeviceSafe) {
    World w("c2-256");
    UpdateSequence sequence(w.chip, w.view, w.state, w.flags, w.guard, *w.image);
    int polls = 0;
    w.view.onMessages = [&] {
        // the erase poll lets the window process messages after each status read
        if (w.device.chip().flash().status() & 0x01 && ++polls == 3) {
            w.thrown = true;
            throw ViewFault();
        }
    };
    EXPECT_THROW((void)sequence.onStartClicked(), ViewFault);
    ASSERT_TRUE(w.thrown);
    w.expectLeftSafely();
}

AutoHooks hooksFor(World& w, std::function<bool()> reload) {
    return {.deviceFound = [&w] { return w.usb.isFound(); },
            .fileReady = [] { return true; },
            .reloadFile = std::move(reload),
            .message = [](std::string_view, std::string_view) {},
            .setCaption = [](std::string_view) {}};
}

TEST(ExceptionExit, AReloadHookThatThrowsLeavesNoRunBehind) {
    World w("c2-256");
    AccessRange range;
    AutoSequence sequence(w.chip, w.view, w.state, w.flags, w.guard, *w.image, range,
                          hooksFor(w, []() -> bool { throw std::runtime_error("unreadable"); }));
    AutoOptions options;
    options.protect = true;
    EXPECT_THROW((void)sequence.onAutoClicked(options), std::runtime_error);
    w.expectLeftSafely();
    EXPECT_FALSE(sequence.running());
    // the next click starts a run rather than taking itself for a stop
    AutoSequence again(w.chip, w.view, w.state, w.flags, w.guard, *w.image, range,
                       hooksFor(w, [] { return true; }));
    EXPECT_EQ(again.onAutoClicked(options), AutoSequence::ClickResult::Ran);
}

TEST(ExceptionExit, AViewThatThrowsDuringAnAutoRunLeavesTheDeviceSafe) {
    for (const char* point : {"Clear Status register", "Start Programming", "Verifying Success"}) {
        SCOPED_TRACE(point);
        World w("c2-256");
        AccessRange range;
        AutoSequence sequence(w.chip, w.view, w.state, w.flags, w.guard, *w.image, range,
                              hooksFor(w, [] { return true; }));
        AutoOptions options;
        options.protect = true;
        w.throwOnText(point);
        EXPECT_THROW((void)sequence.onAutoClicked(options), ViewFault);
        ASSERT_TRUE(w.thrown);
        w.expectLeftSafely();
        EXPECT_FALSE(sequence.running());
    }
}

}  // namespace
}  // namespace norvane::flash
