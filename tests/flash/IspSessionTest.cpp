// SPDX-License-Identifier: MIT
// One stay in ISP mode against the simulated chip: entered when made, and on every way out the
// protection written when asked for and ISP mode left, on a lease of the channel of its own.

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "device/ChannelLease.h"
#include "device/ChipCommands.h"
#include "device/NorvaneUsb.h"
#include "flash/IspSession.h"
#include "platform/Clock.h"
#include "sim/SimBackend.h"
#include "tests/flash/BootChipWorld.h"
#include "tests/flash/RecordingView.h"

namespace norvane::flash {
namespace {

// These tests drive one IspSession at a time over a simulated chip and judge it from outside: the
// simulator's ISP mode flag, the flash protection, the open handles and the transfer count. Each
// test builds its own SessionWorld, whose constructor clears the flash status, so protection seen
// later was written during the test. The closing steps are reached through finish, through
// protectNow and leaveNow, or only through the destructor, which is why most checks on the device
// come after the session's scope has ended.
struct SessionWorld : test::BootChipWorld {
    FlashOperations ops{chip, view, state};

    explicit SessionWorld(const std::string& profile = "c2-256") : BootChipWorld(profile) {
        flash().setStatus(0x00);  // writable, as an erase leaves it
    }
};

// End and Exception call no closing method, so the destructor has to do the work, in the second
// case while the stack unwinds.
enum class WayOut { Finish, StepByStep, End, Exception };

struct EndCase {
    const char* name;
    WayOut way;
    bool protect;
};

TEST(IspSession, EveryWayOutLeavesIspModeAndProtectsWhenAsked) {
    const EndCase cases[] = {
        {"finish, protection asked", WayOut::Finish, true},
        {"finish", WayOut::Finish, false},
        {"step by step, protection asked", WayOut::StepByStep, true},
        {"end of scope, protection asked", WayOut::End, true},
        {"end of scope", WayOut::End, false},
        {"exception, protection asked", WayOut::Exception, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionWorld w;
        // Declared outside the try block because the session is gone by the time it is checked. It
        // stays empty for End and Exception, which have no result to inspect.
        std::optional<IspSession::Ending> ending;
        try {
            IspSession isp(w.chip);
            // Comparing the optional with true also fails when it is empty, so this demands an
            // entry that was tried and succeeded.
            EXPECT_EQ(isp.entered(), true);
            EXPECT_TRUE(w.device.chip().ispMode());
            EXPECT_TRUE(w.usb.isOpen());
            if (c.protect) {
                isp.protectAtEnd(w.ops, w.state);
            }
            switch (c.way) {
                case WayOut::Finish:
                    ending = isp.finish();
                    break;
                case WayOut::StepByStep:
                    EXPECT_EQ(isp.protectNow(), true);
                    // Writing the protection must not end the stay: the mode is still on until
                    // leaveNow.
                    EXPECT_TRUE(w.device.chip().ispMode());
                    EXPECT_EQ(isp.leaveNow(), true);
                    ending = isp.finish();  // nothing more is sent
                    break;
                case WayOut::End:
                    break;
                case WayOut::Exception:
                    throw std::runtime_error("the work failed");
            }
        } catch (const std::runtime_error&) {
            // A runtime_error in any other case is caught here too, and then fails the test.
            EXPECT_EQ(c.way, WayOut::Exception);
        }
        EXPECT_FALSE(w.device.chip().ispMode());
        EXPECT_EQ(w.flashProtected(), c.protect);
        EXPECT_FALSE(w.usb.isOpen());
        // Checked at the backend as well, since isOpen only tells what the USB object believes.
        EXPECT_EQ(w.backend.openHandleCount(), 0u);
        if (ending) {
            EXPECT_EQ(ending->ispModeLeft, true);
            // Three outcomes are kept apart: true is confirmed, false would be a failed write, and
            // empty means no protection was asked for.
            EXPECT_EQ(ending->protectionConfirmed,
                      c.protect ? std::optional<bool>(true) : std::optional<bool>());
        }
    }
}

TEST(IspSession, EachClosingStepRunsOnce) {
    SessionWorld w;
    IspSession isp(w.chip);
    isp.protectAtEnd(w.ops, w.state);
    ASSERT_EQ(isp.leaveNow(), true);  // the protection still due goes first
    EXPECT_TRUE(w.flashProtected());
    // Taken once both steps are done. The repeated calls below must give the same results while
    // this count stays put, so the answers come from what the session remembers.
    const auto transfers = w.device.transfers();
    EXPECT_EQ(isp.protectNow(), true);
    EXPECT_EQ(isp.leaveNow(), true);
    const auto ending = isp.finish();
    EXPECT_EQ(ending.protectionConfirmed, true);
    EXPECT_EQ(ending.ispModeLeft, true);
    EXPECT_EQ(w.device.transfers(), transfers);
}

TEST(IspSession, ProtectionLeftAloneAfterAllIsNotWritten) {
    SessionWorld w;
    {
        IspSession isp(w.chip);
        isp.protectAtEnd(w.ops, w.state);
        // Withdraws the request made on the line before, so finish reports an empty result and not
        // a failure.
        isp.leaveProtectionAlone();
        EXPECT_EQ(isp.finish().protectionConfirmed, std::nullopt);
    }
    // Read after the scope closes, so a protection write from the destructor would be noticed too.
    EXPECT_FALSE(w.flashProtected());
    EXPECT_FALSE(w.device.chip().ispMode());
}

TEST(IspSession, WithoutSwitchingTheModeTheChipStaysAsItWas) {
    // Both starting modes are needed: a session that wrongly left ISP mode would go unnoticed if
    // the chip were already out of it.
    for (const bool inIspBefore : {false, true}) {
        SCOPED_TRACE(inIspBefore ? "in ISP mode before" : "out of ISP mode before");
        SessionWorld w;
        if (inIspBefore) {
            // This lease ends with the if block, so the channel is released before the session
            // starts.
            const ChannelLease channel(w.usb);
            ASSERT_TRUE(w.chip.setIspMode(true));
        }
        // Counted after the preparation, whose own transfers must not be blamed on the session.
        const auto transfers = w.device.transfers();
        {
            IspSession isp(w.chip, {.switchMode = false});
            EXPECT_EQ(isp.entered(), std::nullopt);
            // An entry that was never tried is not a failed one; entered is empty in that case,
            // not false.
            EXPECT_FALSE(isp.entryFailed());
            EXPECT_EQ(isp.leaveNow(), std::nullopt);
            EXPECT_EQ(isp.finish().ispModeLeft, std::nullopt);
        }
        EXPECT_EQ(w.device.chip().ispMode(), inIspBefore);
        EXPECT_EQ(w.device.transfers(), transfers);
    }
}

// A chip that refuses the entry is still asked to leave: the request may have taken while its
// set-up did not.
TEST(IspSession, AChipThatRefusesTheEntryIsAskedToLeaveAllTheSame) {
    SessionWorld w;
    // The fault position counts from the device's first transfer: after 7 transfers, the value 8
    // makes the next one fail.
    w.device.faults().failTransferAt = w.device.transfers() + 1;  // the entry request
    IspSession isp(w.chip);
    EXPECT_TRUE(isp.entryFailed());
    EXPECT_EQ(isp.leaveNow(), true);
    EXPECT_FALSE(w.device.chip().ispMode());
}

// The session's lease nests in one the caller holds: the caller's channel stays open after it.
TEST(IspSession, TheSessionsLeaseNestsInTheCallers) {
    SessionWorld w;
    const ChannelLease outer(w.usb);
    ASSERT_TRUE(outer.opened());
    {
        IspSession isp(w.chip);
        EXPECT_EQ(isp.entered(), true);
    }
    EXPECT_TRUE(w.usb.isOpen());
    std::uint8_t value = 0;
    // A real register read shows that the channel still carries transfers, beyond being flagged as
    // open.
    EXPECT_TRUE(w.chip.readRegister(0xAE, value));
}

}  // namespace
}  // namespace norvane::flash
