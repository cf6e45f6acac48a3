// SPDX-License-Identifier: MIT
#include "flash/UpdateSequence.h"

#include "flash/FlashBench.h"
#include "flash/IspSession.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace norvane::flash {

std::string_view captionText(StartCaption caption) {
    switch (caption) {
        case StartCaption::Start:
            return "Start";
        case StartCaption::Stop:
            return "Stop";
        case StartCaption::Finish:
            return "Finish";
    }
    return "";
}

UpdateSequence::UpdateSequence(ChipCommands& chip, FlashView& view, FlashState& flashState,
                               SequenceFlags& flags, hold::DeviceGuard& guard,
                               const FlashImage& image)
    : chip_(chip),
      view_(view),
      flashState_(flashState),
      flags_(flags),
      guard_(guard),
      image_(image),
      ops_(chip, view, flashState) {}

void UpdateSequence::setCaption(StartCaption caption) {
    caption_ = caption;
    view_.setStartCaption(captionText(caption));
}

void UpdateSequence::showStatus(std::string_view text) {
    view_.showText(Place::statusLine, text);
}

UpdateSequence::ClickResult UpdateSequence::onStartClicked() {
    // A click on "Stop" of the running update: the update must not wait behind a box.
    if (caption_ == StartCaption::Stop && flags_.updateRunning) {
        return stopClicked();
    }
    // The update has ended: asking to confirm would promise an update that does not come.
    if (caption_ != StartCaption::Start) {
        showStatus(kLoadForNewUpdateText);
        return ClickResult::NotArmed;
    }
    // Another action (an Auto run, a register read) holds the channel: an update now would
    // interleave its transfers with that action's.
    if (guard_.busy()) {
        return ClickResult::DeviceBusy;
    }
    // Erasing for an image without data would leave the device without firmware and
    // report success.
    if (!flags_.updateRunning && holdsNoData(image_)) {
        view_.setStatusStyle(StatusColour::Red, kStatusFontSize);
        showStatus(kEmptyImageText);
        return ClickResult::EmptyImage;
    }
    if (!flags_.updateRunning) {
        flags_.updateFailed = false;
    }
    // Made before the flag and so given back after it is cleared: the guard's listener (a
    // window's close deferred until the device is free) finds the update ended.
    std::optional<hold::DeviceGuard::Hold> hold;
    const ScopedFlag running(flags_.updateRunning);

    if (view_.confirmUpdate(kConfirmCaption, kConfirmText, subject_) == Answer::Cancel) {
        view_.setStatusStyle(StatusColour::Red, kStatusFontSize);
        showStatus(kAbortText);
        return ClickResult::Cancelled;
    }
    hold.emplace(guard_);
    if (!hold->owns()) {
        return ClickResult::DeviceBusy;
    }
    return runUpdate();
}

UpdateSequence::ClickResult UpdateSequence::stopClicked() {
    const StopRequest::Effect effect = clickStop_.signal();
    lastStopEffect_ = effect;
    switch (effect) {
        case StopRequest::Effect::StoppedSafely:
            view_.showStopNote(kStopBeforeEraseNote);
            break;
        case StopRequest::Effect::Warned:
            view_.showStopNote(kStopWarningNote);
            break;
        case StopRequest::Effect::StopsAfterStep:
            view_.showStopNote(kStopAfterStepNote);
            break;
        case StopRequest::Effect::AlreadyStopping:
            break;
    }
    return ClickResult::StopAsked;
}

void UpdateSequence::armForNewUpdate() {
    if (flags_.updateRunning || caption_ == StartCaption::Start) {
        return;
    }
    setCaption(StartCaption::Start);
    flags_.updateFinished = false;
}

bool UpdateSequence::beginChangingFlash() {
    // both are told, so that each knows the flash is at risk from here
    const bool byClick = clickStop_.beginChangingFlash();
    const bool fromOutside = stop_ == nullptr || stop_->beginChangingFlash();
    flashChangeBegun_ = byClick && fromOutside;
    return flashChangeBegun_;
}

void UpdateSequence::recordFailure(std::string_view step) {
    failure_ = ops_.lastFailure().value_or(hold::OperationFailure::plain("no cause was recorded"));
    failure_->step = step;
}

void UpdateSequence::runStep(std::string_view name, std::string_view startText,
                             std::string_view successText, const std::function<bool()>& step) {
    if (stopRequested() && !flags_.updateFailed) {
        flags_.updateFailed = true;
        failure_ = hold::OperationFailure::plain(std::string(kStoppedCause));
        failure_->step = name;
        // the last step's success text would read as the outcome: the status line and the
        // progress display both say that the update stopped
        view_.setStatusStyle(StatusColour::Red, kStatusFontSize);
        showStatus(std::string(kStoppedBeforeStepText) + std::string(name) +
                   std::string(kStoppedIncompleteText));
        view_.updateStopped();
    }
    if (flags_.updateFailed) {
        return;
    }
    showStatus(startText);
    ops_.clearFailure();
    if (step()) {
        showStatus(successText);
    } else {
        flags_.updateFailed = true;
        recordFailure(name);
    }
}

void UpdateSequence::endUnchanged(std::string_view text) {
    flags_.updateFailed = true;
    showStatus(text);
}

UpdateSequence::ClickResult UpdateSequence::runUpdate() {
    clickStop_.reset();
    lastStopEffect_.reset();
    flashChangeBegun_ = false;
    view_.showStopNote("");
    setCaption(StartCaption::Stop);
    view_.setStatusStyle(StatusColour::WindowText, kStatusFontSize);
    const std::uint32_t end = image_.imageLength;
    // What is programmed is the image as it was at the click, and nothing past its end: the
    // last page's bytes beyond it stay erased rather than taking whatever the buffer holds
    // there (" Save" leaves the built-in block past a shorter file).
    const std::vector<std::uint8_t> image(
        image_.bytes.begin(),
        image_.bytes.begin() + std::min<std::size_t>(end, image_.bytes.size()));

    showStatus(kEnterIspText);
    view_.processMessages();
    failure_.reset();
    protectionConfirmed_ = false;
    ispModeLeft_ = false;
    stoppedBeforeErase_ = false;
    journalStarted_ = false;
    ClickResult result = ClickResult::Updated;
    {
        const auto failuresBefore = chip_.usb().failureCount();
        IspSession isp(chip_);
        result = runInIspMode(isp, failuresBefore, image, end);
        // whatever failed: the flash protected again when it may have been made writable,
        // and ISP mode left
        const IspSession::Ending ending = isp.finish();
        protectionConfirmed_ = ending.protectionConfirmed.value_or(false);
        ispModeLeft_ = ending.ispModeLeft.value_or(false);
    }
    if (journalStarted_) {
        journal_->finished({.success = !flags_.updateFailed,
                            .failure = failure_,
                            .protectionConfirmed = protectionConfirmed_,
                            .ispModeLeft = ispModeLeft_});
    }
    finish();
    return result;
}

UpdateSequence::ClickResult UpdateSequence::runInIspMode(IspSession& isp,
                                                         std::uint64_t failuresBefore,
                                                         const std::vector<std::uint8_t>& image,
                                                         std::uint32_t end) {
    NorvaneUsb& usb = chip_.usb();
    if (isp.entryFailed()) {
        // The flash is out of reach outside ISP mode: stop before anything is changed.
        failure_ = hold::OperationFailure::plain("the chip did not accept it");
        failure_->action = "entering ISP mode";
        if (usb.lastFailure() && usb.failureCount() != failuresBefore) {
            failure_->cause = usb.lastFailure()->cause;
        }
        endUnchanged(kEnterIspFailedText);
        return ClickResult::Updated;
    }

    ops_.clearFailure();
    if (!ops_.identifyFlash()) {
        // The method and the protection value depend on the part: stop before anything
        // is changed on a flash that could not be identified.
        recordFailure("");
        endUnchanged(kIdentifyFailText);
        return ClickResult::Updated;
    }
    // An image past the end of the flash would wrap round onto its start.
    if (const std::string refused = checkImageFits(0, end, flashSizeOf(chip_.jedecId()));
        !refused.empty()) {
        failure_ = hold::OperationFailure::plain(refused);
        failure_->action = "checking the range";
        view_.setStatusStyle(StatusColour::Red, kStatusFontSize);
        endUnchanged(refused);
        return ClickResult::RangeRefused;
    }

    // Nothing is changed yet: a stop asked for now ends here and keeps the device's firmware.
    if (stopRequested()) {
        stopBeforeErase();
        return ClickResult::Updated;
    }
    if (journal_ != nullptr) {
        journal_->started({.jedecId = chip_.jedecId(), .imageLength = end});
        journalStarted_ = true;
    }
    // From here the flash may be writable: the end protects it again, whatever happens.
    isp.protectAtEnd(ops_, flashState_);
    showStatus(kClearStatusText);
    // Not looked at: the erase below tells whether the flash took the unprotect (a protected
    // flash refuses the erase).
    (void)chip_.flashReadStatus();
    (void)chip_.flashWriteEnable();
    (void)chip_.flashWriteStatus(kUnprotectValue);  // removes the block protection
    (void)ops_.readyPoll();

    // From here a stop costs the firmware; one asked for during the unprotect still keeps it.
    if (!beginChangingFlash()) {
        stopBeforeErase();
    } else {
        showStatus(kEraseAllText);
        const auto mark = usb.failureCount();
        const bool enabled = chip_.flashWriteEnable();
        const bool sent = chip_.flashChipErase() && enabled;
        std::uint8_t lastStatus = 0;
        const EraseOutcome polled =
            ops_.erasePoll([this, &lastStatus](int read, std::uint8_t status) {
                lastStatus = status;
                showStatus(eraseAllText(read));
                view_.progress(Phase::Erase, static_cast<std::uint64_t>(read) + 1, 0);
            });
        // a flash that ignored the erase is idle at once: the poll alone would call it done
        if (ops_.erasedOrRefused(polled, sent, lastStatus, mark) != EraseOutcome::Done) {
            showStatus(kEraseFailText);
            flags_.updateFailed = true;
            recordFailure("");
        }
    }

    // the channel is opened anew before the blank check; a failed opening fails the steps that
    // follow, with its cause
    (void)isp.channel().reopen();
    runStep("blank check", kStartBlankingText, kBlankingSuccessText,
            [&] { return ops_.blankCheck(0, end); });
    // The verify that follows finds a page that did not take: the program sends the device's
    // own stream, without a status read of its own before every chunk.
    runStep("program", kStartProgrammingText, kProgrammingSuccessText,
            [&] { return ops_.programFlash(image, 0, end, ChunkCheck::ByVerify); });
    runStep("verify", kStartVerifyingText, kVerifyingSuccessText,
            [&] { return ops_.verifyProgrammed(image, 0, end); });
    return ClickResult::Updated;
}

void UpdateSequence::stopBeforeErase() {
    flags_.updateFailed = true;
    stoppedBeforeErase_ = true;
    failure_ = hold::OperationFailure::plain(std::string(kStoppedBeforeEraseCause));
    view_.setStatusStyle(StatusColour::Red, kStatusFontSize);
    showStatus(kAbortText);
}

void UpdateSequence::noteStopOutcome() {
    if (!stopRequested()) {
        view_.showStopNote("");
        return;
    }
    if (!flashChangeBegun_) {
        view_.showStopNote(kStoppedBeforeEraseNote);
        return;
    }
    // the status line names the step the update stopped before
    std::string note =
        "Stopped after the erase had begun: the update is incomplete, the device may have no "
        "working firmware. ";
    note +=
        protectionConfirmed_ ? "The flash was protected again" : "The flash may be left writable";
    note += ispModeLeft_ ? " and ISP mode was left." : " and the chip may still be in ISP mode.";
    view_.showStopNote(note);
}

void UpdateSequence::finish() {
    setCaption(StartCaption::Finish);
    view_.setStartEnabled(false);
    if (!flags_.updateFailed) {
        view_.setStatusStyle(StatusColour::Blue, kStatusFontSize);
        showStatus(kUpdateSuccessText);
    }
    noteStopOutcome();
    view_.updateEnded(!flags_.updateFailed);
    flags_.updateFinished = true;
}

}  // namespace norvane::flash
