#include "flash/AutoSequence.h"

#include "flash/FlashBench.h"
#include "flash/UpdateSequence.h"

namespace norvane::flash {

using Step = AutoSequence::Step;

// One link of the chain. `option` switches it (nullptr: always runs); `operation` rows set
// updateFailed when they fail and are skipped after a failure or a stop request; `closing`
// rows run whatever happened; `changesFlash` rows change the flash's contents, so a stop
// asked for before the first of them keeps the firmware.
struct AutoSequence::Row {
    Step step;
    bool AutoOptions::*option;
    bool operation;
    bool closing;
    bool changesFlash;
    std::string_view startText;
    std::string_view successText;
};

const std::vector<AutoSequence::Row>& AutoSequence::rows() {
    static const std::vector<Row> table = {
        {Step::EnterIsp, &AutoOptions::ispMode, false, false, false, {}, {}},
        {Step::Identify, nullptr, false, false, false, {}, {}},
        // An erase that was asked to stop before it began is skipped: erasing without
        // programming would leave the device without firmware.
        {Step::ClearStatus, &AutoOptions::erase, true, false, false, kClearStatusText, {}},
        {Step::Erase, &AutoOptions::erase, true, false, true, {}, {}},
        {Step::Reopen, nullptr, false, true, false, {}, {}},
        {Step::BlankCheck, &AutoOptions::blank, true, false, false, kStartBlankingText,
         kBlankingSuccessText},
        {Step::Program, &AutoOptions::program, true, false, true, kStartProgrammingText,
         kProgrammingSuccessText},
        {Step::Verify, &AutoOptions::verify, true, false, false, kStartVerifyingText,
         kVerifyingSuccessText},
        {Step::Protect, &AutoOptions::protect, false, true, false, {}, {}},
        {Step::LeaveIsp, &AutoOptions::ispMode, false, true, false, {}, {}},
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
                           SequenceFlags& flags, DeviceGuard& guard, const FlashImage& image,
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
    DeviceGuard::Hold hold(guard_);
    if (!hold.owns()) {
        return ClickResult::DeviceBusy;
    }
    flags_.updateRunning = true;
    running_ = true;
    stopRequested_ = false;
    flashChanged_ = false;
    stepsRun_.clear();
    hooks_.setCaption(kStopCaption);

    if (options.reloadFile) {
        hooks_.reloadFile();  // the run goes on whatever the reload's result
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
    finish();
    return ClickResult::Ran;
}

void AutoSequence::finish() {
    hooks_.setCaption(kAutoCaption);
    flags_.updateRunning = false;
    running_ = false;
}

void AutoSequence::run(const AutoOptions& options) {
    view_.showText(Place::lblUSBProcessInfo, kEnterIspText);
    view_.processMessages();
    chip_.usb().openDevice();
    for (const Row& row : rows()) {
        if (row.option != nullptr && !(options.*row.option)) {
            continue;
        }
        if (!row.closing && row.operation && (flags_.updateFailed || stopRequested())) {
            continue;
        }
        if (row.changesFlash) {
            if (stop_ != nullptr && !stop_->beginChangingFlash()) {
                continue;  // asked to stop just before: the firmware is kept
            }
            flashChanged_ = true;
        }
        stepsRun_.push_back(row.step);
        if (!row.startText.empty()) {
            view_.showText(Place::lblUSBProcessInfo, row.startText);
        }
        const bool ok = runStep(row.step, options);
        if (!row.operation) {
            continue;
        }
        if (!ok) {
            flags_.updateFailed = true;
        } else if (!row.successText.empty()) {
            view_.showText(Place::lblUSBProcessInfo, row.successText);
        }
    }
    chip_.usb().closeDevice();
}

bool AutoSequence::runStep(Step step, const AutoOptions& options) {
    switch (step) {
        case Step::EnterIsp:
            return chip_.setIspMode(true);
        case Step::Identify:
            ops_.identifyFlash();
            return true;
        case Step::ClearStatus:
            chip_.flashReadStatus();
            chip_.flashWriteEnable();
            chip_.flashWriteStatus(kUnprotectValue);
            ops_.readyPoll();
            return true;  // as in the Start sequence, the erase tells whether the flash works
        case Step::Erase:
            return runEraseAction(chip_, ops_, view_, flags_, options.assignRange, range_) ==
                   EraseOutcome::Done;
        case Step::Reopen:
            return chip_.usb().openDevice();
        case Step::BlankCheck:
            return ops_.blankCheck(span_.from, span_.to);
        case Step::Program:
            return ops_.programFlash(programmed_, span_.from, span_.to);
        case Step::Verify:
            return ops_.verifyFlash(programmed_, span_.from, span_.to);
        case Step::Protect:
            protectFlashAgain(chip_, ops_, flashState_);
            return true;
        case Step::LeaveIsp:
            leaveIspModeFirmly(chip_);
            return true;
    }
    return false;
}

}  // namespace norvane::flash
