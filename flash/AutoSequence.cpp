// SPDX-License-Identifier: MIT
#include "flash/AutoSequence.h"

#include "flash/FlashBench.h"
#include "flash/IspSession.h"
#include "flash/UpdateSequence.h"
#include "image/FlashImage.h"

namespace norvane::flash {

using Step = AutoSequence::Step;

// One link of the chain. `option` switches it (nullptr: always runs); `operation` rows are
// skipped after a failure or a stop request; `closing` rows run whatever happened. Every row
// that fails sets updateFailed and shows its `failText` (the operations show their own).
// `changesFlash` rows change the flash's contents, so a stop asked for before the first of
// them keeps the firmware.
struct AutoSequence::Row {
    Step step;
    bool AutoOptions::*option;
    bool operation;
    bool closing;
    bool changesFlash;
    std::string_view startText;
    std::string_view successText;
    std::string_view failText;
};

const std::vector<AutoSequence::Row>& AutoSequence::rows() {
    static const std::vector<Row> table = {
        // Both run even after a stop request (the protection depends on the part); a failure
        // of either skips every operation.
        {Step::EnterIsp, &AutoOptions::ispMode, false, false, false, {}, {}, kEnterIspFailText},
        {Step::Identify, nullptr, false, false, false, {}, {}, kIdentifyFailText},
        // An erase that was asked to stop before it began is skipped: erasing without
        // programming would leave the device without firmware.
        {Step::ClearStatus, &AutoOptions::erase, true, false, false, kClearStatusText, {}, {}},
        {Step::Erase, &AutoOptions::erase, true, false, true, {}, {}, {}},
        {Step::Reopen, nullptr, false, true, false, {}, {}, {}},
        {Step::BlankCheck,
         &AutoOptions::blank,
         true,
         false,
         false,
         kStartBlankingText,
         kBlankingSuccessText,
         {}},
        {Step::Program,
         &AutoOptions::program,
         true,
         false,
         true,
         kStartProgrammingText,
         kProgrammingSuccessText,
         {}},
        {Step::Verify,
         &AutoOptions::verify,
         true,
         false,
         false,
         kStartVerifyingText,
         kVerifyingSuccessText,
         {}},
        {Step::Protect, &AutoOptions::protect, false, true, false, {}, {}, kProtectFailText},
        {Step::LeaveIsp, &AutoOptions::ispMode, false, true, false, {}, {}, kLeaveIspFailText},
    };
    return table;
}

std::string_view stepName(Step step) {
    switch (step) {
        case Step::EnterIsp:
            return "enter ISP mode";
        case Step::Identify:
            return "identify flash";
        case Step::ClearStatus:
            return "clear status register";
        case Step::Erase:
            return "erase";
        case Step::Reopen:
            return "reopen channel";
        case Step::BlankCheck:
            return "blank check";
        case Step::Program:
            return "program";
        case Step::Verify:
            return "verify";
        case Step::Protect:
            return "protect";
        case Step::LeaveIsp:
            return "leave ISP mode";
    }
    return "";
}

AutoSequence::AutoSequence(ChipCommands& chip, FlashView& view, FlashState& flashState,
                           SequenceFlags& flags, hold::DeviceGuard& guard, const FlashImage& image,
                           AccessRange& range, AutoHooks hooks)
    : chip_(chip),
      view_(view),
      flashState_(flashState),
      flags_(flags),
      guard_(guard),
      image_(image),
      range_(range),
      hooks_(std::move(hooks)),
      ops_(chip, view, flashState) {}

AutoSequence::ClickResult AutoSequence::onAutoClicked(const AutoOptions& options) {
    if (running_) {
        // "Stop": honoured between operations; protection and ISP exit still run.
        stopRequested_ = true;
        hooks_.setCaption(kAutoCaption);
        return ClickResult::StopRequested;
    }
    flags_.updateFailed = false;
    if (!hooks_.deviceFound()) {
        hooks_.message(kDialogCaption, kDeviceNotAvailableText);
        return ClickResult::NoDevice;
    }
    if (!hooks_.fileReady()) {
        hooks_.message(kDialogCaption, kProgramFileNotReady);
        return ClickResult::NoFile;
    }
    hold::DeviceGuard::Hold hold(guard_);
    if (!hold.owns()) {
        view_.showText(Place::stepText, kDeviceBusyText);
        return ClickResult::DeviceBusy;
    }
    // cleared on every way out, before the guard is given back
    const ScopedFlag updateRunning(flags_.updateRunning);
    const ScopedFlag running(running_);
    stopRequested_ = false;
    rangeRefused_ = false;
    flashChanged_ = false;
    stepsRun_.clear();
    failure_.reset();
    journalStarted_ = false;
    protectedAtEnd_ = false;
    ispLeftAtEnd_ = false;
    hooks_.setCaption(kStopCaption);

    // Erasing for a file that did not load, or for an image without data, would leave the
    // device without firmware: nothing is sent then.
    if (options.reloadFile && !hooks_.reloadFile()) {
        view_.showText(Place::stepText, kReloadFailText);
        finish();
        return ClickResult::ReloadFailed;
    }
    if (holdsNoData(image_)) {
        view_.showText(Place::stepText, kAutoEmptyImageText);
        finish();
        return ClickResult::EmptyImage;
    }
    const std::uint32_t length = image_.imageLength;
    if (options.assignRange) {
        const std::string refused = checkImageFits(options.range.start, length);
        if (!refused.empty()) {
            hooks_.message(kDialogCaption, refused);
            finish();
            return ClickResult::RangeRefused;
        }
        range_ = options.range;
    }
    span_ = operationSpan(options.assignRange, range_, length);
    // What is programmed is the image as it was here, whatever is loaded meanwhile.
    programmed_.assign(image_.bytes.begin(), image_.bytes.begin() + length);

    run(options);
    if (journalStarted_) {
        journal_->finished({.success = !flags_.updateFailed && !stopRequested(),
                            .failure = failure_,
                            .protectionConfirmed = protectedAtEnd_,
                            .ispModeLeft = ispLeftAtEnd_});
    }
    // the progress display stops where the run ended (an erase's busy bar too)
    view_.updateEnded(!flags_.updateFailed && !stopRequested());
    finish();
    return rangeRefused_ ? ClickResult::RangeRefused : ClickResult::Ran;
}

void AutoSequence::recordFailure(Step step) {
    if (failure_) {
        return;  // the first failure is the one that matters; later ones follow from it
    }
    if (ops_.lastFailure()) {
        failure_ = ops_.lastFailure();
    } else {
        failure_ = hold::OperationFailure::plain("the chip did not accept it");
        failure_->action = std::string(stepName(step));
        const auto& met = chip_.usb().lastFailure();
        if (met) {
            failure_->cause = met->cause;
        }
    }
    failure_->step = stepName(step);
}

bool AutoSequence::rangesFitFlash(const AutoOptions& options) {
    const auto size = flashSizeOf(chip_.jedecId());
    std::string refused;
    if (options.blank || options.program || options.verify) {
        refused = checkImageFits(span_.from, span_.to - span_.from, size);
    }
    if (refused.empty() && options.erase && options.assignRange) {
        refused = checkEraseFits(range_, size);
    }
    if (refused.empty()) {
        return true;
    }
    ops_.refuseRange(refused);
    hooks_.message(kDialogCaption, refused);
    rangeRefused_ = true;
    return false;
}

void AutoSequence::finish() {
    hooks_.setCaption(kAutoCaption);
}

void AutoSequence::run(const AutoOptions& options) {
    view_.showText(Place::stepText, kEnterIspText);
    view_.processMessages();
    // The closing rows below are the session's closing steps; an exception on its way out of
    // the run leaves through the session's end, which takes them in their place.
    IspSession isp(chip_, {.switchMode = options.ispMode});
    if (options.protect) {
        isp.protectAtEnd(ops_, flashState_);
    }
    for (const Row& row : rows()) {
        if (row.option != nullptr && !(options.*row.option)) {
            continue;
        }
        if (!row.closing && row.operation && (flags_.updateFailed || stopRequested())) {
            continue;
        }
        // a refused range changes nothing on the device: not even its protection
        if (rangeRefused_ && row.step == Step::Protect) {
            continue;
        }
        if (row.changesFlash) {
            if (stop_ != nullptr && !stop_->beginChangingFlash()) {
                continue;  // asked to stop just before: the firmware is kept
            }
            flashChanged_ = true;
            if (journal_ != nullptr && !journalStarted_) {
                journal_->started(
                    {.jedecId = chip_.jedecId(), .imageLength = span_.to - span_.from});
                journalStarted_ = true;
            }
        }
        stepsRun_.push_back(row.step);
        if (!row.startText.empty()) {
            view_.showText(Place::stepText, row.startText);
        }
        ops_.clearFailure();
        const bool firstFailure = !flags_.updateFailed;
        const bool ok = runStep(row.step, options, isp);
        if (row.step == Step::Protect) {
            protectedAtEnd_ = ok;
        } else if (row.step == Step::LeaveIsp) {
            ispLeftAtEnd_ = ok;
        }
        if (!ok) {
            flags_.updateFailed = true;
            // the first failure's text stays, except that a failed closing step (the flash
            // left writable, the chip left in ISP mode) is always said; a refused range
            // already shows why
            if ((firstFailure || row.closing) && !rangeRefused_ && !row.failText.empty()) {
                view_.showText(Place::stepText, row.failText);
            }
            recordFailure(row.step);
        } else if (!row.successText.empty()) {
            view_.showText(Place::stepText, row.successText);
        }
    }
}

bool AutoSequence::runStep(Step step, const AutoOptions& options, IspSession& isp) {
    switch (step) {
        case Step::EnterIsp:
            // entered when the session was made, just before this row
            return isp.entered().value_or(false);
        case Step::Identify: {
            const bool fits = ops_.identifyFlash() && rangesFitFlash(options);
            if (rangeRefused_) {
                isp.leaveProtectionAlone();
            }
            return fits;
        }
        case Step::ClearStatus:
            // As in the Start sequence the results are not looked at: the erase that follows
            // tells whether the flash took it (a protected flash refuses the erase).
            (void)chip_.flashReadStatus();
            (void)chip_.flashWriteEnable();
            (void)chip_.flashWriteStatus(kUnprotectValue);
            (void)ops_.readyPoll();
            return true;
        case Step::Erase:
            return runEraseAction(chip_, ops_, view_, flags_, options.assignRange, range_) ==
                   EraseOutcome::Done;
        case Step::Reopen:
            // the channel is opened anew before the operations; a failed reopening shows in the
            // next step
            (void)isp.channel().reopen();
            return true;
        case Step::BlankCheck:
            return ops_.blankCheck(span_.from, span_.to);
        case Step::Program:
            // with Verify the verify finds a chunk that did not take; without it, each chunk's
            // status is read before it is sent
            return ops_.programFlash(programmed_, span_.from, span_.to,
                                     options.verify ? ChunkCheck::ByVerify : ChunkCheck::EachChunk);
        case Step::Verify:
            return options.program ? ops_.verifyProgrammed(programmed_, span_.from, span_.to)
                                   : ops_.verifyFlash(programmed_, span_.from, span_.to);
        case Step::Protect:
            return isp.protectNow().value_or(false);
        case Step::LeaveIsp:
            return isp.leaveNow().value_or(false);
    }
    return false;
}

}  // namespace norvane::flash
