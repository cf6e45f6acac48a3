// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/ChipCommands.h"
#include "flash/FlashOperations.h"
#include "flash/FlashState.h"
#include "flash/FlashView.h"
#include "flash/StopRequest.h"
#include "flash/UpdateJournal.h"
#include "hold/DeviceGuard.h"
#include "image/FlashImage.h"

namespace norvane::flash {

class IspSession;

// The Start button's captions, which carry the sequence's state.
enum class StartCaption : std::uint8_t {
    Start,   // idle
    Stop,    // an update is running
    Finish,  // the update has ended; the button is disabled until a new image is loaded
};

std::string_view captionText(StartCaption caption);

inline constexpr std::string_view kConfirmCaption = "Warning";
inline constexpr std::string_view kConfirmText =
    "Firmware Update is a critical operation. Please make sure the power stays on and do not "
    "disconnect the device before the update is complete. Would you like to proceed?";
inline constexpr std::string_view kAbortText = "Abort Firmware update process";
inline constexpr std::string_view kEnterIspText = "Enter ISP Mode";
inline constexpr std::string_view kClearStatusText = "Clear Status register";
inline constexpr std::string_view kEraseFailText = "Erase Flash Fail";
inline constexpr std::string_view kStartBlankingText = "Start Blanking Check";
inline constexpr std::string_view kBlankingSuccessText = "Blanking Success";
inline constexpr std::string_view kStartProgrammingText = "Start Programming";
inline constexpr std::string_view kProgrammingSuccessText = "Programming Success";
inline constexpr std::string_view kStartVerifyingText = "Start Verifying Check";
inline constexpr std::string_view kVerifyingSuccessText = "Verifying Success";
inline constexpr std::string_view kUpdateSuccessText = "Firmware update success!";
inline constexpr std::string_view kEmptyImageText =
    "The firmware file holds no data: nothing to update";
inline constexpr std::string_view kIdentifyFailText =
    "The flash could not be identified: nothing was erased";
inline constexpr std::string_view kEnterIspFailedText =
    "The chip did not enter ISP mode: nothing was erased";
// What a click on "Stop" does, said beside the status line while the update goes on, and what
// the stop did once the update has ended.
inline constexpr std::string_view kStopBeforeEraseNote =
    "Stopping before the erase: nothing is erased, the device keeps its firmware.";
inline constexpr std::string_view kStopWarningNote =
    "Stopping now leaves the device without firmware. Click Stop again to stop after the "
    "current step, or let the update finish.";
inline constexpr std::string_view kStopAfterStepNote =
    "Stopping after the current step: the device will have no working firmware. The flash is "
    "then protected and ISP mode left.";
inline constexpr std::string_view kStoppedBeforeEraseNote =
    "Stopped before the erase: nothing was erased, the device keeps its firmware.";
// The update has ended and no new image was loaded since: a click starts nothing.
inline constexpr std::string_view kLoadForNewUpdateText =
    "The update has ended: load a firmware file to start a new one";
// Why a run stopped on request ended: after the erase had begun, and before it.
inline constexpr std::string_view kStoppedCause = "stopped on request";
// The status line of an update a stop ended after the erase had begun: "Stopped before verify:
// the update is incomplete" (the step it did not run).
inline constexpr std::string_view kStoppedBeforeStepText = "Stopped before ";
inline constexpr std::string_view kStoppedIncompleteText = ": the update is incomplete";
inline constexpr std::string_view kStoppedBeforeEraseCause =
    "stopped on request before the erase: the device keeps its firmware";

inline constexpr std::uint8_t kUnprotectValue = 0x00;
inline constexpr std::uint8_t kProtectValue = 0xFF;
inline constexpr std::uint8_t kProtectValueAai = 0x7F;
// Attempts at the protection write (until the status reads back protected) and at leaving
// ISP mode when their requests fail.
inline constexpr int kFinalStepAttempts = 3;

// The one-click firmware update behind the Start button: confirmation, ISP mode, flash
// identification, unprotect, chip erase, blank check, program, verify over 0 to imageLength,
// then, whatever failed, protect, leave ISP mode and report on the status line.
//
// The window calls onStartClicked for every click on Start, also for a click on "Stop" that
// arrives while the view processes messages inside a running update. That click asks no
// question (the running update must not wait behind a box): before the erase it stops the
// update at once and the device keeps its firmware; once the erase has begun the first click
// only says that stopping leaves no firmware, and a second one stops after the current step.
// Either way the flash is protected again and ISP mode left. It never starts a second update.
// After the end an update runs again only once a new image was loaded (armForNewUpdate).
//
// The image is copied when the update begins, so a file loaded during the run changes
// nothing on the device. The device guard is held from the first transfer to the last.
class UpdateSequence {
  public:
    enum class ClickResult : std::uint8_t {
        Cancelled,     // the confirmation was answered Cancel
        Updated,       // an update ran (whether or not it succeeded: see updateFailed)
        StopAsked,     // a click on "Stop" during the run: see lastStopEffect
        NotArmed,      // the update has ended and no new image was loaded: no box, nothing
                       // started
        DeviceBusy,    // another action holds the device: nothing shown, nothing sent
        EmptyImage,    // the image holds no data (holdsNoData): said on the status line,
                       // nothing sent
        RangeRefused,  // the image does not fit the identified flash: said on the status
                       // line, nothing erased
    };

    UpdateSequence(ChipCommands& chip, FlashView& view, FlashState& flashState,
                   SequenceFlags& flags, hold::DeviceGuard& guard, const FlashImage& image);

    // The click handler of the Start button.
    [[nodiscard]] ClickResult onStartClicked();

    StartCaption caption() const { return caption_; }

    // Named in the confirmation as what the next update writes (file, size, checksum);
    // empty for none.
    void setSubject(std::string subject) { subject_ = std::move(subject); }
    // A new image was loaded: after an ended update the next click starts a new one (the
    // caption is "Start" again and the device monitor watches the device again). Nothing
    // changes while an update runs.
    void armForNewUpdate();
    // What the last click on "Stop" did.
    std::optional<StopRequest::Effect> lastStopEffect() const { return lastStopEffect_; }

    // A request from outside the view (a signal on the command line) to stop. Before the
    // erase the update ends at once (no unprotect, no erase: the firmware is kept) and leaves
    // ISP mode; later it skips its remaining operation steps as after a failure, and still
    // protects the flash and leaves ISP mode. Either way the run counts as failed.
    void setStopRequest(StopRequest* stop) { stop_ = stop; }
    // Told before the flash is changed and when such a run has ended (none: nobody is told).
    void setJournal(UpdateJournal* journal) { journal_ = journal; }
    // The last run was stopped on request before anything was erased.
    bool stoppedBeforeErase() const { return stoppedBeforeErase_; }
    // Of the last update run: the step that failed, what it was doing, where and why (empty
    // when none failed); whether the flash read back protected at the end, and whether the
    // chip accepted leaving ISP mode.
    const std::optional<hold::OperationFailure>& failure() const { return failure_; }
    bool protectionConfirmed() const { return protectionConfirmed_; }
    bool ispModeLeft() const { return ispModeLeft_; }

  private:
    // A stop asked for by a click on "Stop" or from outside.
    bool stopRequested() const {
        return clickStop_.requested() || (stop_ != nullptr && stop_->requested());
    }
    // Marks the moment the flash's contents begin to change; false when a stop was asked for
    // before it.
    bool beginChangingFlash();
    ClickResult stopClicked();
    // The note on what the stop did, once the run has ended.
    void noteStopOutcome();
    // Updated, or RangeRefused when the image does not fit the flash.
    ClickResult runUpdate();
    // The run's steps inside its ISP session, up to its closing steps: from the flash's
    // identification to the verify, `image` over [0, end).
    ClickResult runInIspMode(IspSession& isp, std::uint64_t failuresBefore,
                             const std::vector<std::uint8_t>& image, std::uint32_t end);
    // Stops before anything is changed: says `text`; the run then leaves ISP mode and ends.
    void endUnchanged(std::string_view text);
    // A stop asked for before the erase: the run fails, and says the firmware was kept.
    void stopBeforeErase();
    void recordFailure(std::string_view step);
    // The caption, the Start button and the status line at the end of a run.
    void finish();
    void setCaption(StartCaption caption);
    void showStatus(std::string_view text);
    // Blank check, program and verify: each runs only while nothing failed, between its
    // start and success texts.
    void runStep(std::string_view name, std::string_view startText, std::string_view successText,
                 const std::function<bool()>& step);

    ChipCommands& chip_;
    FlashView& view_;
    FlashState& flashState_;
    SequenceFlags& flags_;
    hold::DeviceGuard& guard_;
    const FlashImage& image_;
    FlashOperations ops_;
    StartCaption caption_ = StartCaption::Start;
    StopRequest* stop_ = nullptr;
    UpdateJournal* journal_ = nullptr;
    // The journal was told that the last run was about to change the flash.
    bool journalStarted_ = false;
    // The clicks on "Stop" of the running update.
    StopRequest clickStop_;
    std::optional<StopRequest::Effect> lastStopEffect_;
    std::string subject_;
    // The last run passed the point where the flash's contents begin to change.
    bool flashChangeBegun_ = false;
    bool stoppedBeforeErase_ = false;
    std::optional<hold::OperationFailure> failure_;
    bool protectionConfirmed_ = false;
    bool ispModeLeft_ = false;
};

}  // namespace norvane::flash
