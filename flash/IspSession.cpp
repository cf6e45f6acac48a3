// SPDX-License-Identifier: MIT
#include "flash/IspSession.h"

#include "flash/FlashBench.h"

namespace norvane::flash {

IspSession::IspSession(ChipCommands& chip, IspSessionOptions options)
    : chip_(chip), channel_(chip.usb()), options_(options) {
    if (options_.switchMode) {
        entered_ =
            options_.entry == IspEntry::Bench ? enterBenchIspMode(chip_) : chip_.setIspMode(true);
    }
}

IspSession::~IspSession() {
    // the results were not asked for: the way out is an exception, which is what the caller
    // reports
    (void)finish();
}

void IspSession::protectAtEnd(FlashOperations& ops, const FlashState& state) {
    protect_ = Protection{&ops, &state};
}

std::optional<bool> IspSession::protectNow() {
    if (!protectDone_ && protect_) {
        protectDone_ = true;
        ending_.protectionConfirmed = protectFlashAgain(chip_, *protect_->ops, *protect_->state);
    }
    return ending_.protectionConfirmed;
}

std::optional<bool> IspSession::leaveNow() {
    // the flash is out of reach once ISP mode is left
    (void)protectNow();
    // Left whether or not the entry was accepted: a chip that took the request but failed
    // its set-up is in ISP mode all the same.
    if (!leaveDone_ && options_.switchMode) {
        leaveDone_ = true;
        ending_.ispModeLeft = leaveIspModeFirmly(chip_);
    }
    return ending_.ispModeLeft;
}

IspSession::Ending IspSession::finish() {
    (void)leaveNow();
    return ending_;
}

}  // namespace norvane::flash
