// SPDX-License-Identifier: MIT
#pragma once

// One stay of the chip in ISP mode, for the length of a scope: entered when the session is
// made; on every way out (the end of the work, a failure, a stop request, an exception) the
// flash is protected again when that was asked for and ISP mode is left, on a lease of the
// channel the session holds throughout. Both closing results are kept for the caller.

#include <cstdint>
#include <optional>

#include "device/ChannelLease.h"
#include "device/ChipCommands.h"
#include "flash/FlashOperations.h"
#include "flash/FlashState.h"

namespace norvane::flash {

// How a session enters ISP mode.
enum class IspEntry : std::uint8_t {
    Plain,  // the ISP request and its set-up (the update, the Auto run, the command line's reads)
    Bench,  // the bench's "Enter ISP": bank 13 and the ISP set-up written before the request
};

struct IspSessionOptions {
    // Enter ISP mode when made and leave it at the end. Off: the chip's mode is left as it is
    // (an Auto run with "ISP Mode" unchecked, the bench's --no-isp); the protection is still
    // written again at the end when asked for.
    bool switchMode = true;
    IspEntry entry = IspEntry::Plain;
};

class IspSession {
  public:
    explicit IspSession(ChipCommands& chip, IspSessionOptions options = {});
    // Closes the session (finish) when no one did: an exception on its way out leaves no flash
    // writable that was to be protected and no chip in ISP mode.
    ~IspSession();
    IspSession(const IspSession&) = delete;
    IspSession& operator=(const IspSession&) = delete;

    // Whether the chip accepted entering ISP mode; nothing when the session does not switch
    // the mode.
    [[nodiscard]] std::optional<bool> entered() const { return entered_; }
    // The session tried to enter ISP mode and the chip did not accept it.
    [[nodiscard]] bool entryFailed() const { return entered_ == false; }
    // The lease the session holds the channel with (an Auto run reopens it after the erase).
    ChannelLease& channel() { return channel_; }

    // From here on the end writes the protection again (protectFlashAgain): the work may make
    // the flash writable. Without it the end leaves the protection alone.
    void protectAtEnd(FlashOperations& ops, const FlashState& state);
    // The end is to leave the protection alone after all (a refused range changes nothing on
    // the device).
    void leaveProtectionAlone() { protect_.reset(); }

    // The closing steps one by one, each run at most once: the protection when asked for
    // (nothing when it was not), and leaving ISP mode (nothing when the session does not
    // switch the mode), which writes a protection still due first, as the flash is out of
    // reach outside ISP mode. A later call gives the first result again.
    [[nodiscard]] std::optional<bool> protectNow();
    [[nodiscard]] std::optional<bool> leaveNow();

    // How the session ended.
    struct Ending {
        std::optional<bool> protectionConfirmed;  // the status read back protected
        std::optional<bool> ispModeLeft;          // the chip accepted leaving ISP mode
    };
    // The closing steps that have not run yet, in order: protect, then leave ISP mode.
    [[nodiscard]] Ending finish();

  private:
    struct Protection {
        FlashOperations* ops;
        const FlashState* state;
    };

    ChipCommands& chip_;
    ChannelLease channel_;  // made first and ended last: the closing steps need the channel
    IspSessionOptions options_;
    std::optional<bool> entered_;
    std::optional<Protection> protect_;
    Ending ending_;
    bool protectDone_ = false;
    bool leaveDone_ = false;
};

}  // namespace norvane::flash
