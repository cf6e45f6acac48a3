// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "device/ChipCommands.h"
#include "hold/OperationFailure.h"

namespace norvane::flash {

// What a run that changes the flash knows when it is about to change it.
struct UpdateStarted {
    JedecId jedecId{};
    std::uint32_t imageLength = 0;  // bytes programmed from address 0
};

// How that run ended.
struct UpdateFinished {
    bool success = false;
    std::optional<hold::OperationFailure> failure;
    bool protectionConfirmed = false;  // the flash read back protected at the end
    bool ispModeLeft = false;          // the chip accepted leaving ISP mode
};

// Told of every run that changes the flash: `started` before anything on the flash is changed
// (the run goes on when it returns, so a record of it must be on disk by then), `finished`
// once the run has ended, after the flash was protected again and ISP mode left. A run that
// ends before it would change the flash tells neither. Implementations never throw: a journal
// that cannot be written must not stop an update.
class UpdateJournal {
  public:
    virtual ~UpdateJournal() = default;
    // The firmware version the device reported before the run, when the caller read it; told
    // before `started`. A journal that does not keep it ignores it.
    virtual void firmwareVersionBefore(const std::string& version) noexcept {
        static_cast<void>(version);
    }
    virtual void started(const UpdateStarted& facts) noexcept = 0;
    virtual void finished(const UpdateFinished& facts) noexcept = 0;
};

}  // namespace norvane::flash
