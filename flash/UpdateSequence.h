#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "device/ChipCommands.h"
#include "flash/FlashOperations.h"
#include "flash/FlashState.h"
#include "flash/FlashView.h"
#include "flash/StopRequest.h"
#include "image/FlashImage.h"

namespace norvane::flash {

// The Start button's captions, which carry the sequence's state.
enum class StartCaption : std::uint8_t {
    Start,   // idle
    Stop,    // an update is running
    Finish,  // the update has ended; the button is disabled
    Auto,    // a click was answered OK while the caption was not "Start"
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
// Why a run stopped on request ended: after the erase had begun, and before it.
inline constexpr std::string_view kStoppedCause = "stopped on request";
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
// The window calls onStartClicked for every click on Start, also for a click that arrives
// while the view processes messages inside a running update: such a click only opens the
// confirmation again and, on OK, turns the caption to "Auto". It never starts a second
// update, and it does not stop the running one: stopping half-way would leave a device
// without firmware, so the update always runs to its end and protects the flash again.
//
// The image is copied when the update begins, so a file loaded during the run changes
// nothing on the device. The device guard is held from the first transfer to the last.
class UpdateSequence {
  public:
    enum class ClickResult : std::uint8_t {
        Cancelled,     // the confirmation was answered Cancel
        Updated,       // an update ran (whether or not it succeeded: see updateFailed)
        CaptionAuto,   // OK with a caption other than "Start": nothing started
        DeviceBusy,    // another action holds the device: nothing shown, nothing sent
        EmptyImage,    // the image holds no data (holdsNoData): said on the status line,
                       // nothing sent
        RangeRefused,  // the image does not fit the identified flash: said on the status
                       // line, nothing erased
    };

    UpdateSequence(ChipCommands& chip, FlashView& view, FlashState& flashState,
                   SequenceFlags& flags, DeviceGuard& guard, const FlashImage& image);

    // The click handler of the Start button.
    [[nodiscard]] ClickResult onStartClicked();

    StartCaption caption() const { return caption_; }

    // A request from outside the view (a signal on the command line) to stop. Before the
    // erase the update ends at once (no unprotect, no erase: the firmware is kept) and leaves
    // ISP mode; later it skips its remaining operation steps as after a failure, and still
    // protects the flash and leaves ISP mode. Either way the run counts as failed.
    void setStopRequest(StopRequest* stop) { stop_ = stop; }
    // The last run was stopped on request before anything was erased.
    bool stoppedBeforeErase() const { return stoppedBeforeErase_; }
    // Of the last update run: the step that failed, what it was doing, where and why (empty
    // when none failed); whether the flash read back protected at the end, and whether the
    // chip accepted leaving ISP mode.
    const std::optional<OperationFailure>& failure() const { return failure_; }
    bool protectionConfirmed() const { return protectionConfirmed_; }
    bool ispModeLeft() const { return ispModeLeft_; }

  private:
    bool stopRequested() const { return stop_ != nullptr && stop_->requested(); }
    // Updated, or RangeRefused when the image does not fit the flash.
    ClickResult runUpdate();
    // Stops before anything is changed: says `text`, leaves ISP mode and ends the run.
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
    DeviceGuard& guard_;
    const FlashImage& image_;
    FlashOperations ops_;
    StartCaption caption_ = StartCaption::Start;
    StopRequest* stop_ = nullptr;
    bool stoppedBeforeErase_ = false;
    std::optional<OperationFailure> failure_;
    bool protectionConfirmed_ = false;
    bool ispModeLeft_ = false;
};

}  // namespace norvane::flash
