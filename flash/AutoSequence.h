// SPDX-License-Identifier: MIT
#pragma once

// The flash bench's Auto button: a chain of ISP entry, file reload, erase, blank check,
// program, verify, protection and ISP exit, each link switched by an option. The links are
// rows of one table run by one engine: an operation that fails sets updateFailed and the
// later operations are skipped, a stop request skips them too, and the closing rows
// (protection, ISP exit) run whatever happened.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "device/ChipCommands.h"
#include "flash/AccessRange.h"
#include "flash/FlashOperations.h"
#include "flash/FlashState.h"
#include "flash/FlashView.h"
#include "flash/StopRequest.h"
#include "flash/UpdateJournal.h"
#include "hold/DeviceGuard.h"
#include "image/FirmwareLoader.h"
#include "image/FlashImage.h"

namespace norvane::flash {

class IspSession;

// Boxes are captioned kDialogCaption; a missing file is kProgramFileNotReady (image/).
inline constexpr std::string_view kDeviceNotAvailableText = "USB device is NOT available !!    ";
inline constexpr std::string_view kAutoCaption = "Auto";
inline constexpr std::string_view kStopCaption = "Stop";
// Step texts of a run refused before anything was sent, and of closing steps that failed.
inline constexpr std::string_view kReloadFailText =
    "The file could not be reloaded: nothing was sent";
inline constexpr std::string_view kAutoEmptyImageText =
    "The firmware file holds no data: nothing was sent";
inline constexpr std::string_view kEnterIspFailText = "Enter ISP Mode Fail";
inline constexpr std::string_view kProtectFailText = "Flash Protect Fail";
inline constexpr std::string_view kLeaveIspFailText = "Exit ISP Mode Fail";

// The Auto options as the page's check boxes and range choice hold them at the click.
struct AutoOptions {
    bool ispMode = true;     // "ISP Mode": enter before, leave after
    bool reloadFile = true;  // "Reload File"
    bool erase = true;       // "Erase", with "Clear Status register" before it
    bool blank = true;       // "Blank"
    bool program = true;     // "Program"
    bool verify = true;      // "Verify"
    bool protect = false;    // "Flash Protect"
    bool assignRange = false;
    // The range for "Assign Range", converted and checked (rangeFromKilobytes) by the caller
    // before the click: a range that does not convert starts no run.
    AccessRange range;
};

// What the sequence asks of the window (or console) around it.
struct AutoHooks {
    std::function<bool()> deviceFound;  // the channel's isFound
    std::function<bool()> fileReady;    // a file was loaded or one is named
    std::function<bool()> reloadFile;  // reload the named file into the image; false when it failed
    std::function<void(std::string_view caption, std::string_view text)> message;
    std::function<void(std::string_view caption)> setCaption;  // the Auto button
};

class AutoSequence {
  public:
    enum class Step : std::uint8_t {
        EnterIsp,
        Identify,
        ClearStatus,
        Erase,
        Reopen,
        BlankCheck,
        Program,
        Verify,
        Protect,
        LeaveIsp,
    };

    enum class ClickResult : std::uint8_t {
        Ran,            // a run went to its end (see updateFailed for its outcome)
        NoDevice,       // "USB device is NOT available": nothing sent
        NoFile,         // "Program File Not Ready": nothing sent
        StopRequested,  // a click during a run: the caption is "Auto" again
        RangeRefused,   // the image or the erase would not fit the flash from the range's
                        // start: nothing erased or programmed (the ID may have been read)
        ReloadFailed,   // "Reload File" could not read the file: nothing sent
        EmptyImage,     // the image holds no data (holdsNoData): nothing sent
        DeviceBusy,     // another action holds the device: said, nothing sent
    };

    // `range` is the shared access range (flashRangeStart, flashRangeSize), set by a run
    // with "Assign Range".
    AutoSequence(ChipCommands& chip, FlashView& view, FlashState& flashState, SequenceFlags& flags,
                 hold::DeviceGuard& guard, const FlashImage& image, AccessRange& range,
                 AutoHooks hooks);

    // The click handler of the Auto button, also for clicks that arrive while a run
    // processes messages: those only ask the run to stop.
    [[nodiscard]] ClickResult onAutoClicked(const AutoOptions& options);

    // Sees the blocks the run's blank check and verify read (FlashOperations::setBlockObserver).
    void setBlockObserver(BlockObserver observer) { ops_.setBlockObserver(std::move(observer)); }

    // A stop from outside the window (a signal on the command line), honoured like a click
    // on "Stop"; before the erase or program begins, the run ends without changing the flash.
    void setStopRequest(StopRequest* stop) { stop_ = stop; }
    // Told before the run's first erase or program (not at all by a run that changes nothing
    // on the flash) and, when it was told that, once the run has ended and ISP mode was left.
    void setJournal(UpdateJournal* journal) { journal_ = journal; }

    bool running() const { return running_; }
    bool stopRequested() const {
        return stopRequested_ || (stop_ != nullptr && stop_->requested());
    }
    // Whether a row of the last run began to change the flash's contents (erase, program).
    bool flashChanged() const { return flashChanged_; }
    // The rows that ran in the last run, in order.
    const std::vector<Step>& stepsRun() const { return stepsRun_; }
    // Of the last run: the first step that failed, what it was doing and why (empty when none
    // failed). A failed ISP entry, protection or ISP exit counts as a failed run
    // (updateFailed) as an operation does.
    const std::optional<hold::OperationFailure>& failure() const { return failure_; }

  private:
    struct Row;
    static const std::vector<Row>& rows();
    void run(const AutoOptions& options);
    bool runStep(Step step, const AutoOptions& options, IspSession& isp);
    // After the flash was identified: the image's span and the erase's sectors must lie
    // inside it. False (refused, with the page's text) when they do not.
    bool rangesFitFlash(const AutoOptions& options);
    void recordFailure(Step step);
    void finish();

    ChipCommands& chip_;
    FlashView& view_;
    FlashState& flashState_;
    SequenceFlags& flags_;
    hold::DeviceGuard& guard_;
    const FlashImage& image_;
    AccessRange& range_;
    AutoHooks hooks_;
    FlashOperations ops_;
    bool running_ = false;
    bool stopRequested_ = false;
    bool flashChanged_ = false;
    StopRequest* stop_ = nullptr;
    UpdateJournal* journal_ = nullptr;
    bool journalStarted_ = false;
    bool protectedAtEnd_ = false;           // the Protect row ran and the flash read back protected
    bool ispLeftAtEnd_ = false;             // the ISP exit row ran and the chip accepted it
    std::vector<std::uint8_t> programmed_;  // the image as it was when the run began
    OperationSpan span_;
    std::vector<Step> stepsRun_;
    std::optional<hold::OperationFailure> failure_;
    bool rangeRefused_ = false;
};

std::string_view stepName(AutoSequence::Step step);

}  // namespace norvane::flash
